// The user's guide's C function for bootloaders, compiled from the guide itself, held against
// the published check values and against what the built crc appends and accepts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "case_table.h"
#include "crc_folder.h"
#include "run_crc.h"
#include "test_seed.h"

extern "C" int crc_trailer_ok(const std::uint8_t* image, std::size_t size);

namespace {

// Returns the README's C function's verdict on `image`.
bool trailer_ok(const std::string& image)
{
    return crc_trailer_ok(reinterpret_cast<const std::uint8_t*>(image.data()), image.size()) != 0;
}

struct published_case {
    const char* name;
    std::string image;
    bool ok;
};

using case_table::PrintTo;

class Published : public ::testing::TestWithParam<published_case> {};

TEST_P(Published, Verdict)
{
    EXPECT_EQ(trailer_ok(GetParam().image), GetParam().ok);
}

INSTANTIATE_TEST_SUITE_P(
    ReadmeC, Published,
    ::testing::Values(published_case{"check_value", "123456789\xBB\x3D", true},
                      published_case{"check_value_little_endian", "123456789\x3D\xBB", false},
                      published_case{"abc", "abc\x97\x38", true},
                      published_case{"abc_changed", "abd\x97\x38", false},
                      published_case{"bare_trailer_all_zero_value", "\x56\x78", true},
                      published_case{"bare_zero_trailer", std::string(2, '\0'), false},
                      published_case{"zeros_with_all_zero_value", std::string(4, '\0') + "\x56\x78",
                                     true},
                      published_case{"zeros_with_plain_arc_value", std::string(6, '\0'), false},
                      published_case{"too_short", "\x56", false}),
    case_table::name_of);

class ReadmeC : public CrcFolder {
protected:
    // Returns `content` as crc -a protects it.
    std::string protect(const std::string& content)
    {
        write_file(file, content);
        const run_result added = run_crc({"-a", file});
        EXPECT_EQ(added.status, 0);
        return read_file(file);
    }

    // Returns whether crc -c accepts `image`.
    bool crc_accepts(const std::string& image)
    {
        write_file(file, image);
        return run_crc({"-c", file}).status == 0;
    }
};

TEST_F(ReadmeC, AcceptsWhatCrcAppendsAndAgreesWithCrcOnDamage)
{
    std::mt19937_64 random(test_seed());
    for (std::size_t length = 2; length <= 300; length += 1 + length / 8) {
        std::string content(length, '\0');
        for (auto& byte : content) {
            byte = static_cast<char>(random());
        }
        std::string image = protect(content);
        EXPECT_TRUE(trailer_ok(image)) << "length " << length;
        // One flipped bit anywhere, trailer included: the function and crc -c agree.
        image[static_cast<std::size_t>(random() % image.size())] ^=
            static_cast<char>(1u << (random() % 8));
        EXPECT_EQ(trailer_ok(image), crc_accepts(image)) << "damaged, length " << length;
    }
}

TEST_F(ReadmeC, AcceptsWhatCrcAppendsToZeros)
{
    for (const std::size_t length : {2u, 3u, 16u, 257u}) {
        const std::string image = protect(std::string(length, '\0'));
        EXPECT_TRUE(trailer_ok(image)) << "length " << length;
        EXPECT_EQ(image.substr(length), "\x56\x78") << "length " << length;
    }
}

} // namespace
