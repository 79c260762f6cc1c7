#include "content_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using crc_tool::content_buffer;

TEST(ContentBuffer, GivesWritableBlocksOfTheSizeAcrossBothAllocators)
{
    // Below 128 KiB from malloc, above from a mapping: both must hold every byte asked for, so
    // writing all of them must not fault.
    for (const std::size_t size : {std::size_t{2}, std::size_t{128} << 10, std::size_t{3} << 20}) {
        const content_buffer buffer(size + 7);
        ASSERT_TRUE(buffer.allocated()) << size;
        ASSERT_EQ(buffer.bytes().size(), size + 7);
        std::memset(buffer.bytes().data(), 0xA5, buffer.bytes().size());
    }
}

TEST(ContentBuffer, ReportsASizeThatCannotBeHad)
{
    const content_buffer buffer(SIZE_MAX - 1);
    EXPECT_FALSE(buffer.allocated());
}

} // namespace
