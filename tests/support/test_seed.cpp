/*
 * A function-local static fixes the seed at the first call, so the tests and the failure listener,
 * registered during static initialization, share one value.
 */
#include "test_seed.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

// Names the seed after each failed test, where a reader of the failure looks.
class SeedPrinter : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override
    {
        if (test.result() != nullptr && test.result()->Failed()) {
            std::printf("random input came from seed %llu; replay with CRC_TEST_SEED=%llu\n",
                        static_cast<unsigned long long>(test_seed()),
                        static_cast<unsigned long long>(test_seed()));
        }
    }
};

// GoogleTest takes ownership of an appended listener and deletes it, hence the bare new.
const bool printer_added = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SeedPrinter);
    return true;
}();

} // namespace

std::uint64_t test_seed()
{
    static const std::uint64_t seed = [] {
        const char* replay = std::getenv("CRC_TEST_SEED");
        if (replay != nullptr) {
            // Text that does not start with a number gives seed 0.
            return static_cast<std::uint64_t>(std::strtoull(replay, nullptr, 10));
        }
        std::random_device device;
        // Two 32-bit draws fill the seed; widening the first keeps the shift by 32 defined.
        return std::uint64_t{device()} << 32 | device();
    }();
    return seed;
}
