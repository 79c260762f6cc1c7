// crc16 through the library's public header, against the bit-at-a-time definition: published
// values, the all-zero rule and the zero remainders beside it, and random input.
#include "crc16/crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "case_table.h"
#include "crc_reference.h"
#include "test_seed.h"

namespace {

std::uint16_t crc16_of(const std::string& text)
{
    return crc::crc16(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

struct vector_case {
    const char* name;
    std::string input;
    std::uint16_t expected;
};

using case_table::PrintTo;

class Crc16Vectors : public ::testing::TestWithParam<vector_case> {};

TEST_P(Crc16Vectors, MatchesPublishedValue)
{
    EXPECT_EQ(crc16_of(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Published, Crc16Vectors,
    ::testing::Values(vector_case{"empty", "", 0x5678},
                      vector_case{"one_zero_byte", std::string(1, '\0'), 0x5678},
                      vector_case{"many_zero_bytes", std::string(1000, '\0'), 0x5678},
                      vector_case{"byte_01", "\x01", 0xC0C1},
                      vector_case{"bytes_00_01", std::string("\x00\x01", 2), 0xC0C1},
                      vector_case{"abc", "abc", 0x9738}, vector_case{"digits", "123456789", 0xBB3D},
                      vector_case{"abc_with_trailer", "abc\x97\x38", 0x8C3D},
                      // abc followed by its CRC low byte first divides evenly: a real
                      // zero CRC over non-zero input stays zero.
                      vector_case{"abc_zero_remainder", "abc\x38\x97", 0x0000},
                      vector_case{"zero_remainder_after_many_zero_bytes",
                                  std::string(600, '\0') + "abc\x38\x97", 0x0000},
                      vector_case{"trailing_zero_after_zero_remainder",
                                  std::string("abc\x38\x97\x00\x00", 7), 0x0000}),
    case_table::name_of);

TEST(Crc16, AgreesWithBitwiseDefinitionOnRandomInput)
{
    std::mt19937_64 random(test_seed());
    std::vector<std::uint8_t> data;
    for (int round = 0; round < 2000; ++round) {
        data.resize(static_cast<std::size_t>(random() % 3000));
        // Every fourth buffer is mostly zeros, to reach inputs near the all-zero rule.
        const bool sparse = round % 4 == 0;
        for (auto& b : data) {
            b = sparse && random() % 64 != 0 ? 0 : static_cast<std::uint8_t>(random());
        }
        ASSERT_EQ(crc::crc16(data), reference_crc16(data.data(), data.size()))
            << "length " << data.size() << " round " << round;
    }
}

} // namespace
