#include "content_buffer.h"
#include "descriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

// A pipe delivers what was written in pieces and ends early at will, unlike a regular file.
struct pipe_ends {
    int read_end;
    int write_end;
};

pipe_ends make_pipe()
{
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    return {fds[0], fds[1]};
}

TEST(ReadContent, GathersShortReadsIntoTheWholeSize)
{
    const pipe_ends p = make_pipe();
    // Three separate writes arrive as three short reads when read back.
    ASSERT_EQ(::write(p.write_end, "ab", 2), 2);
    ASSERT_EQ(::write(p.write_end, "cd", 2), 2);
    ASSERT_EQ(::write(p.write_end, "e", 1), 1);
    ::close(p.write_end);
    std::uint8_t content[5] = {};
    EXPECT_TRUE(read_exactly(p.read_end, content));
    EXPECT_EQ(std::memcmp(content, "abcde", 5), 0);
    ::close(p.read_end);
}

TEST(ReadContent, FailsWhenTheFileEndsFirst)
{
    const pipe_ends p = make_pipe();
    ASSERT_EQ(::write(p.write_end, "abc", 3), 3);
    ::close(p.write_end);
    std::uint8_t content[5] = {};
    EXPECT_FALSE(read_exactly(p.read_end, content));
    ::close(p.read_end);
}

TEST(ReadContent, FailsOnReadError)
{
    const pipe_ends p = make_pipe();
    std::uint8_t content[2] = {};
    // The write end of a pipe cannot be read.
    EXPECT_FALSE(read_exactly(p.write_end, content));
    ::close(p.read_end);
    ::close(p.write_end);
}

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
