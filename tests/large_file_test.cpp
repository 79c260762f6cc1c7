// A file past 4 GiB must be loaded and protected whole, not as its size modulo 2^32.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_crc.h"

namespace {

TEST(LargeFile, ContentPast4GiBIsProtectedWhole)
{
    const std::string folder = make_folder();
    const std::string file = folder + "/image.bin";
    constexpr std::uintmax_t zeros = std::uintmax_t{1} << 32;
    {
        // 4 GiB of zeros as a hole, then abc: leading zeros leave the register at 0, so the
        // CRC is that of abc alone, while a size cut to 32 bits would see three zero bytes.
        std::ofstream out(file, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(zeros));
        out.write("abc", 3);
        ASSERT_TRUE(out.good());
    }

    const run_result added = run_crc({"-a", file});
    EXPECT_EQ(added.out, "crc=9738\r\n");
    EXPECT_EQ(added.status, 0);
    EXPECT_EQ(added.err, "");
    ASSERT_EQ(std::filesystem::file_size(file), zeros + 5);

    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(zeros));
    char tail[5] = {};
    in.read(tail, sizeof tail);
    EXPECT_EQ(std::string(tail, sizeof tail), "abc\x97\x38");

    const run_result checked = run_crc({"-c", file});
    EXPECT_EQ(checked.out, "crc=9738,crc_file=9738\r\n");
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.err, "");
    remove_folder(folder);
}

} // namespace
