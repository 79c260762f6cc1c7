// The checksum over pieces (crc16_state, crc16_update, crc16_final) through every kernel this
// build has, against the bit-at-a-time definition with its all-zero rule: inputs of each kind
// that rule tells apart, cut at random places into random numbers of pieces, empty ones among
// them; a short input cut at every pair of places; and the public crc16_update.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "case_table.h"
#include "crc16/crc16.h"
#include "crc_reference.h"
#include "kernels.h"
#include "test_seed.h"

namespace crc {

using case_table::PrintTo;

} // namespace crc

namespace {

using bytes = std::vector<std::uint8_t>;

// "abc" followed by its CRC low byte first: non-zero bytes whose CRC-16/ARC is 0, so that the
// register returns to 0 and only the flag remembers them.
const bytes zero_remainder{'a', 'b', 'c', 0x38, 0x97};

struct content {
    const char* name;
    // Returns `size` bytes of this kind, drawn from `random` where they vary.
    bytes (*make)(std::size_t size, std::mt19937_64& random);
};

const content contents[] = {
    {"random",
     [](std::size_t size, std::mt19937_64& random) {
         bytes data(size);
         std::generate(data.begin(), data.end(),
                       [&] { return static_cast<std::uint8_t>(random()); });
         return data;
     }},
    {"all_zero", [](std::size_t size, std::mt19937_64&) { return bytes(size, 0); }},
    {"zeros_then_one_byte",
     [](std::size_t size, std::mt19937_64&) {
         bytes data(size, 0);
         if (size > 0) {
             data.back() = 0x01;
         }
         return data;
     }},
    {"one_byte_then_zeros",
     [](std::size_t size, std::mt19937_64&) {
         bytes data(size, 0);
         if (size > 0) {
             data.front() = 0x80;
         }
         return data;
     }},
    {"zero_remainder_amid_zeros", [](std::size_t size, std::mt19937_64& random) {
         bytes data(size + zero_remainder.size(), 0);
         std::copy(zero_remainder.begin(), zero_remainder.end(),
                   data.begin() + static_cast<std::ptrdiff_t>(random() % (size + 1)));
         return data;
     }}};

// Returns crc16_final after feeding `data` through `k` in the pieces that `cuts` (sorted offsets
// into it) mark off.
std::uint16_t chained(const crc::kernel& k, const bytes& data, const std::vector<std::size_t>& cuts)
{
    crc::crc16_state state;
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
        state = crc::update_with(k, state, data.data() + from, to - from);
        from = to;
    }
    state = crc::update_with(k, state, data.data() + from, data.size() - from);
    return crc::crc16_final(state);
}

// Returns the cut offsets as text for a failure message.
std::string describe(const std::vector<std::size_t>& cuts)
{
    std::ostringstream text;
    for (const std::size_t cut : cuts) {
        text << ' ' << cut;
    }
    return text.str();
}

class Chained : public ::testing::TestWithParam<crc::kernel> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << GetParam().name << " does not run on this CPU";
        }
    }
};

TEST_P(Chained, EqualsDefinitionOverRandomSplits)
{
    std::mt19937_64 random(test_seed() + 11);
    for (const content& kind : contents) {
        for (int round = 0; round < 40; ++round) {
            // Up to 40 KiB, past every folding stride, with up to 8 pieces.
            const bytes data = kind.make(static_cast<std::size_t>(random() % 40000), random);
            std::vector<std::size_t> cuts(static_cast<std::size_t>(random() % 8));
            for (std::size_t& cut : cuts) {
                cut = static_cast<std::size_t>(random() % (data.size() + 1));
            }
            std::sort(cuts.begin(), cuts.end());
            EXPECT_EQ(chained(GetParam(), data, cuts), reference_crc16(data.data(), data.size()))
                << kind.name << ", " << data.size() << " bytes, cut at" << describe(cuts);
        }
    }
}

TEST_P(Chained, EqualsDefinitionCutAtEveryPairOfPlaces)
{
    std::mt19937_64 random(test_seed() + 12);
    for (const content& kind : contents) {
        const bytes data = kind.make(160, random);
        const std::uint16_t expected = reference_crc16(data.data(), data.size());
        for (std::size_t i = 0; i <= data.size(); ++i) {
            for (std::size_t j = i; j <= data.size(); ++j) {
                ASSERT_EQ(chained(GetParam(), data, {i, j}), expected)
                    << kind.name << ", cut at " << i << " and " << j;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(All, Chained, ::testing::ValuesIn(crc::every_kernel()),
                         case_table::name_of);

// The public interface, through the kernel the library chose, in 4 KiB pieces and in pieces of
// one byte.
TEST(Crc16Update, EqualsOneCallInPiecesOfAnySize)
{
    std::mt19937_64 random(test_seed() + 13);
    for (const content& kind : contents) {
        const bytes data = kind.make(50000, random);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
            crc::crc16_state state;
            for (std::size_t at = 0; at < data.size(); at += piece) {
                state = crc::crc16_update(
                    state, std::span(data).subspan(at, std::min(piece, data.size() - at)));
            }
            EXPECT_EQ(crc::crc16_final(state), reference_crc16(data.data(), data.size()))
                << kind.name << " in pieces of " << piece;
            EXPECT_EQ(crc::crc16_final(state), crc::crc16(data)) << kind.name;
        }
    }
    EXPECT_EQ(crc::crc16_final(crc::crc16_state{}), crc::all_zero_crc);
}

} // namespace
