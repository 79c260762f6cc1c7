#include "file_content.h"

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
    EXPECT_TRUE(read_content(p.read_end, content, sizeof content));
    EXPECT_EQ(std::memcmp(content, "abcde", 5), 0);
    ::close(p.read_end);
}

TEST(ReadContent, FailsWhenTheFileEndsFirst)
{
    const pipe_ends p = make_pipe();
    ASSERT_EQ(::write(p.write_end, "abc", 3), 3);
    ::close(p.write_end);
    std::uint8_t content[5] = {};
    EXPECT_FALSE(read_content(p.read_end, content, sizeof content));
    ::close(p.read_end);
}

TEST(ReadContent, FailsOnReadError)
{
    const pipe_ends p = make_pipe();
    std::uint8_t content[2] = {};
    // The write end of a pipe cannot be read.
    EXPECT_FALSE(read_content(p.write_end, content, sizeof content));
    ::close(p.read_end);
    ::close(p.write_end);
}

TEST(AllocateContent, GivesAWritableHugePageAlignedBlockOfTheSize)
{
    constexpr std::size_t size = 3 * 1024 * 1024 + 7;
    std::uint8_t* content = allocate_content(size);
    ASSERT_NE(content, nullptr);
    // Unaligned, the kernel could back none of it with huge pages.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(content) % (std::uintptr_t{2} << 20), 0u);
    std::memset(content, 0xA5, size);
    EXPECT_EQ(content[size - 1], 0xA5);
    release_content(content, size);
}

} // namespace
