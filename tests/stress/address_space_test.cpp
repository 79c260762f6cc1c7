// Files whose sizes break 32-bit counts: 2^31 - 1 and 2^31 + 1 (past a signed 32-bit size),
// 3 GiB, and 4 GiB + 3 (past a 32-bit size_t, where a size cut to 32 bits would see 3 bytes).
// Each file opens. One that fits the address space must be protected whole: every one of them
// in a 64-bit process, only the first in a 32-bit one (none on 32-bit MIPS), where a larger file
// is either protected whole or refused with "malloc error!" and left as it was; what -a
// protects, -c reads back or refuses for memory alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "case_table.h"
#include "crc_folder.h"
#include "crc_reference.h"
#include "run_crc.h"

namespace {

struct size_case {
    const char* name;
    std::uint64_t size;
    bool fits_32_bits; // small enough for a 32-bit process to hold, so refusing it is a fault
};

using case_table::PrintTo;

// A 32-bit MIPS process has 2 GiB of address space in all, its code, libraries and stack among
// it, so no file of nearly 2 GiB has room there.
#if defined(__mips__) && _MIPS_SIM == _ABIO32
constexpr bool two_gib_address_space = true;
#else
constexpr bool two_gib_address_space = false;
#endif

// Returns the last `count` bytes of the file at `path`.
std::string last_bytes(const std::string& path, std::uint64_t count)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(-static_cast<std::streamoff>(count), std::ios::end);
    std::string bytes(static_cast<std::size_t>(count), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    return in ? bytes : "<unreadable>";
}

class AddressSpace : public CrcFolder, public ::testing::WithParamInterface<size_case> {};

TEST_P(AddressSpace, FileIsProtectedWholeOrRefusedUnchanged)
{
    const std::uint64_t size = GetParam().size;
    const bool must_fit = sizeof(void*) > 4 || (GetParam().fits_32_bits && !two_gib_address_space);
    {
        // A hole of zeros, then abc: leading zeros leave the register at 0, so the CRC of the
        // whole file is the reference's CRC of abc, while any byte left unread or cut off
        // changes it.
        std::ofstream out(file, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(size - 3));
        out.write("abc", 3);
        out.flush();
        ASSERT_TRUE(out.good()) << "cannot make " << file;
    }
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    const std::uint16_t crc = reference_crc16(abc, sizeof abc);
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(crc));
    const std::string trailer = {static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};

    const run_result added = run_crc({"-a", file});
    EXPECT_EQ(added.err, "");
    if (added.status == 250 && !must_fit) {
        EXPECT_EQ(added.out, "malloc error!\r\n");
        EXPECT_EQ(std::filesystem::file_size(file), size);
        EXPECT_EQ(last_bytes(file, 3), "abc");
        return;
    }
    EXPECT_EQ(added.out, "crc=" + std::string(hex) + "\r\n");
    ASSERT_EQ(added.status, 0);
    EXPECT_EQ(std::filesystem::file_size(file), size + 2);
    EXPECT_EQ(last_bytes(file, 5), "abc" + trailer);

    const run_result checked = run_crc({"-c", file});
    EXPECT_EQ(checked.err, "");
    if (checked.status == 250 && checked.out == "malloc error!\r\n" && !must_fit) {
        return;
    }
    EXPECT_EQ(checked.out, "crc=" + std::string(hex) + ",crc_file=" + hex + "\r\n");
    EXPECT_EQ(checked.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, AddressSpace,
    ::testing::Values(size_case{"two_gib_less_one", (std::uint64_t{1} << 31) - 1, true},
                      size_case{"two_gib_and_one", (std::uint64_t{1} << 31) + 1, false},
                      size_case{"three_gib", std::uint64_t{3} << 30, false},
                      size_case{"four_gib_and_three", (std::uint64_t{1} << 32) + 3, false}),
    case_table::name_of);

} // namespace
