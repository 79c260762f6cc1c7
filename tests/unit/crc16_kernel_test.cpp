// Every kernel this build has against the bit-at-a-time definition: all lengths and alignments
// near the block sizes the folding kernels use, inputs against inaccessible pages, long buffers,
// chained calls, and the all-zero edge; and the kernel chosen against the CPU's own report.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "case_table.h"
#include "crc_reference.h"
#include "kernels.h"
#include "test_seed.h"

namespace {

// Returns `size` random bytes, a stream of its own for each `stream` within this run's seed.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint64_t stream)
{
    std::mt19937_64 random(test_seed() + stream);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

} // namespace

namespace crc {

// Where GoogleTest looks for the printer of a kernel.
using case_table::PrintTo;

} // namespace crc

namespace {

class Kernel : public ::testing::TestWithParam<crc::kernel> {
protected:
    void SetUp() override
    {
        if (!GetParam().runs_here()) {
            GTEST_SKIP() << GetParam().name << " does not run on this CPU";
        }
    }

    std::uint16_t run(std::uint16_t reg, const std::uint8_t* data, std::size_t length) const
    {
        return GetParam().update(reg, data, length);
    }
};

// Readable and writable bytes with an inaccessible page right before and right after them, so
// that a kernel reading one byte outside its input crashes the test instead of passing.
class guarded_region {
public:
    explicit guarded_region(std::size_t size)
        : page(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
          usable((size + page - 1) / page * page),
          mapping(::mmap(nullptr, usable + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
        if (mapping == MAP_FAILED || ::mprotect(static_cast<std::uint8_t*>(mapping) + page, usable,
                                                PROT_READ | PROT_WRITE) != 0) {
            throw std::runtime_error("cannot map a guarded region");
        }
    }
    ~guarded_region()
    {
        ::munmap(mapping, usable + 2 * page);
    }
    guarded_region(const guarded_region&) = delete;
    guarded_region& operator=(const guarded_region&) = delete;

    // The first usable byte, right after the leading guard page.
    std::uint8_t* begin() const
    {
        return static_cast<std::uint8_t*>(mapping) + page;
    }
    // One past the last usable byte: the trailing guard page.
    std::uint8_t* end() const
    {
        return begin() + usable;
    }

private:
    std::size_t page;
    std::size_t usable;
    void* mapping;
};

constexpr std::size_t max_length = 4096;

TEST_P(Kernel, MatchesDefinitionAtEveryLengthAndAlignmentFromAGuardPage)
{
    // Each input starts `offset` bytes after an inaccessible page, so a read before the
    // start crashes (offset 0); the lengths cover every tail around each block size.
    constexpr std::size_t max_offset = 63;
    guarded_region region(max_offset + max_length);
    const std::vector<std::uint8_t> data = random_bytes(max_offset + max_length, 1);
    std::copy(data.begin(), data.end(), region.begin());
    for (std::size_t offset = 0; offset <= max_offset; ++offset) {
        const std::uint8_t* start = region.begin() + offset;
        // The reference grows one byte at a time, so each length costs one step of it.
        std::uint16_t expected = 0;
        for (std::size_t length = 0; length <= max_length; ++length) {
            ASSERT_EQ(run(0, start, length), expected)
                << "offset " << offset << " length " << length;
            if (length < max_length) {
                expected = reference_crc16_arc(expected, start + length, 1);
            }
        }
    }
}

TEST_P(Kernel, MatchesDefinitionAtEveryLengthEndingAtAGuardPage)
{
    // Each input's last byte is the last before an inaccessible page: a read past the end
    // crashes.
    guarded_region region(max_length);
    const std::vector<std::uint8_t> data = random_bytes(max_length, 2);
    std::copy(data.begin(), data.end(), region.end() - max_length);
    for (std::size_t length = 0; length <= max_length; ++length) {
        const std::uint8_t* start = region.end() - length;
        ASSERT_EQ(run(0x1D0F, start, length), reference_crc16_arc(0x1D0F, start, length))
            << "length " << length;
    }
}

TEST_P(Kernel, MatchesDefinitionOnMegabyteBuffers)
{
    for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{3} << 20) + 13}) {
        const std::vector<std::uint8_t> data = random_bytes(size, size);
        EXPECT_EQ(run(0, data.data(), size), reference_crc16_arc(0, data.data(), size))
            << "size " << size;
    }
}

TEST_P(Kernel, ChainsFromAnyRegister)
{
    const std::vector<std::uint8_t> data = random_bytes(100000, 7);
    const std::uint16_t whole = reference_crc16_arc(0, data.data(), data.size());
    std::mt19937_64 random(test_seed() + 3);
    for (int round = 0; round < 50; ++round) {
        const auto split = static_cast<std::size_t>(random() % data.size());
        const std::uint16_t head = reference_crc16_arc(0, data.data(), split);
        EXPECT_EQ(run(head, data.data() + split, data.size() - split), whole) << "split " << split;
    }
}

TEST_P(Kernel, ZeroBuffersAndSingleNonZeroBytes)
{
    constexpr std::size_t size = 70000;
    std::vector<std::uint8_t> data(size, 0);
    EXPECT_EQ(run(0, data.data(), size), 0);
    for (const std::size_t at : {std::size_t{0}, std::size_t{1}, size / 2, size - 17, size - 1}) {
        data[at] = 0x80;
        EXPECT_EQ(run(0, data.data(), size), reference_crc16_arc(0, data.data(), size))
            << "non-zero byte at " << at;
        data[at] = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(All, Kernel, ::testing::ValuesIn(crc::every_kernel()),
                         case_table::name_of);

// Returns the name of the kernel that this CPU's own report calls for, read independently of
// the code under test: the flags that Linux lists in /proc/cpuinfo on x86-64, and the hardware
// capabilities in /proc/self/auxv on aarch64 (which qemu fills in for the CPU it emulates).
// Every other target has no kernel of its own and runs the portable one.
std::string kernel_the_cpu_calls_for()
{
#if defined(__x86_64__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::set<std::string> flags;
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("flags", 0) == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            for (std::string flag; words >> flag;) {
                flags.insert(flag);
            }
            break;
        }
    }
    // Each kernel's file is compiled for more than the instructions it names: -mavx2 brings
    // SSE3 up to SSE4.2, POPCNT and AVX, and -mavx512f (under Clang) FMA and F16C as well.
    const auto has_all = [&flags](std::initializer_list<const char*> wanted) {
        return std::all_of(wanted.begin(), wanted.end(),
                           [&flags](const char* flag) { return flags.count(flag) != 0; });
    };
    const auto avx2_and_below = {"pni", "ssse3", "sse4_1", "sse4_2", "popcnt", "avx", "avx2"};
    if (has_all(avx2_and_below) && has_all({"fma", "f16c", "avx512f", "pclmulqdq", "vpclmulqdq"})) {
        return "vpclmul512";
    }
    if (has_all(avx2_and_below) && has_all({"pclmulqdq", "vpclmulqdq"})) {
        return "vpclmul256";
    }
    if (has_all({"pclmulqdq"})) {
        return "pclmul";
    }
    return "portable";
#elif defined(__aarch64__)
    constexpr std::uint64_t at_hwcap = 16;
    constexpr std::uint64_t hwcap_pmull = 1u << 4;
    std::ifstream auxv("/proc/self/auxv", std::ios::binary);
    std::uint64_t entry[2];
    while (auxv.read(reinterpret_cast<char*>(entry), sizeof entry) && entry[0] != 0) {
        if (entry[0] == at_hwcap) {
            return (entry[1] & hwcap_pmull) != 0 ? "pmull" : "portable";
        }
    }
    return "portable";
#else
    return "portable";
#endif
}

// A kernel that drops out of its folder's list, or whose check no longer answers for this CPU,
// leaves crc16 on a slower one, correct in every other test: only this one sees it.
TEST(KernelChoice, ChosenKernelIsTheOneTheCpuReportCallsFor)
{
    EXPECT_EQ(std::string(crc::chosen_kernel().name), kernel_the_cpu_calls_for());
}

} // namespace
