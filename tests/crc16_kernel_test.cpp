// Every kernel against the bit-at-a-time definition: all lengths and alignments near the block
// sizes the folding kernels use, long buffers, chained calls, and the all-zero edge.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "crc16_kernels.h"
#include "crc_reference.h"

namespace {

// The generator's sequence is fixed by the standard, so a given seed yields the same bytes on each
// run and a failure can be reproduced.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

} // namespace

// Names the kernel in test listings instead of dumping its bytes.
void PrintTo(crc16_kernel kernel, std::ostream* os);

namespace {

class Kernel : public ::testing::TestWithParam<crc16_kernel> {
protected:
    // A skip raised in SetUp also keeps the test body from running, so a kernel's instructions are
    // not executed on a CPU that lacks them.
    void SetUp() override
    {
        if (!crc16_kernel_available(GetParam())) {
            GTEST_SKIP() << crc16_kernel_name(GetParam()) << " does not run on this CPU";
        }
    }

    // Takes the starting register so that a test can begin at 0 or carry on from the CRC of a
    // prefix.
    std::uint16_t run(std::uint16_t reg, const std::uint8_t* data, std::size_t length) const
    {
        return crc16_update_with(GetParam(), reg, data, length);
    }
};

TEST_P(Kernel, MatchesDefinitionAtEveryLengthAndOffset)
{
    constexpr std::size_t max_offset = 63;
    constexpr std::size_t max_length = 4096;
    // The furthest read is offset 63 plus length 4096, exactly the 4159 bytes allocated.
    // Sixty-four consecutive offsets meet each alignment modulo 64, wherever the vector's storage
    // begins.
    const std::vector<std::uint8_t> data = random_bytes(max_offset + max_length, 1);
    for (std::size_t offset = 0; offset <= max_offset; ++offset) {
        const std::uint8_t* start = data.data() + offset;
        // The reference grows one byte at a time, so each length costs one step of it.
        std::uint16_t expected = 0;
        for (std::size_t length = 0; length <= max_length; ++length) {
            ASSERT_EQ(run(0, start, length), expected)
                << "offset " << offset << " length " << length;
            // At the last length there is no next byte to fold in: with offset 63 it would be
            // data[4159], one past the end.
            if (length < max_length) {
                expected = reference_crc16_arc(expected, start + length, 1);
            }
        }
    }
}

TEST_P(Kernel, MatchesDefinitionOnMegabyteBuffers)
{
    // The second size, 3145741 bytes, is odd, so blocks of 16 bytes leave a tail of 13.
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
    std::mt19937_64 random(3);
    for (int round = 0; round < 50; ++round) {
        // The split lies in 0 to 99999, so the head may be empty but the tail handed to the kernel
        // has at least one byte.
        const std::size_t split = random() % data.size();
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
        // Cleared again so that each round has a single non-zero byte.
        data[at] = 0;
    }
}

// Kernels this CPU cannot run are still instantiated and show up as skipped.
INSTANTIATE_TEST_SUITE_P(All, Kernel, ::testing::ValuesIn(all_crc16_kernels),
                         [](const auto& test_info) { return crc16_kernel_name(test_info.param); });

struct pick_case {
    std::vector<crc16_kernel> runnable;
    crc16_kernel expected;
};

TEST(KernelChoice, PicksTheFastestRunnableAndFallsBackToPortable)
{
    using k = crc16_kernel;
    // An empty list must still give portable, which the caller does not have to list.
    const pick_case cases[] = {
        {{}, k::portable},
        {{k::pclmul}, k::pclmul},
        {{k::pclmul, k::vpclmul512}, k::vpclmul512},
        {{k::pclmul, k::vpclmul256}, k::vpclmul256},
        {{k::vpclmul256, k::pclmul, k::vpclmul512}, k::vpclmul512},
        {{k::pmull}, k::pmull},
    };
    for (const pick_case& c : cases) {
        EXPECT_EQ(crc16_pick_kernel(c.runnable), c.expected) << crc16_kernel_name(c.expected);
    }
}

TEST(KernelChoice, ThisCpuGetsARunnableKernel)
{
    const crc16_kernel chosen = crc16_fastest_kernel();
    EXPECT_TRUE(crc16_kernel_available(chosen)) << crc16_kernel_name(chosen);
    bool any_fast = false;
    for (const crc16_kernel kernel : all_crc16_kernels) {
        const bool fast = kernel != crc16_kernel::bytewise && kernel != crc16_kernel::portable;
        any_fast = any_fast || (fast && crc16_kernel_available(kernel));
    }
    // Comparing two booleans tests both directions: with pclmul available, any_fast is true and
    // choosing portable fails; with no fast kernel, anything but portable fails.
    EXPECT_EQ(chosen == crc16_kernel::portable, !any_fast) << crc16_kernel_name(chosen);
}

} // namespace

// Must stay outside the unnamed namespace, or it would define a different function from the one
// declared above the tests.
void PrintTo(crc16_kernel kernel, std::ostream* os)
{
    *os << crc16_kernel_name(kernel);
}
