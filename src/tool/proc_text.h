// Reading the texts the kernel writes under /proc and in cgroup files without the C++ runtime:
// a file a line at a time through a fixed buffer, a path built in place, the words and numbers
// of a line, and mountinfo's escapes undone. Nothing here allocates or throws.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "descriptor.h"

namespace crc_tool {

// Reads the small file at `path`, such as one under /proc or /sys, into `into` and returns its
// text; nothing when it cannot be read or does not fit.
std::optional<std::string_view> text_of(const char* path, std::span<char> into);

// A cgroup limit this large stands for none: the kernel's "max" in cgroup v1.
constexpr std::uint64_t unlimited = std::uint64_t{1} << 62;

// Returns up to `count` characters of `text` from `from` on, none past its end. (The standard
// library's substr throws there, and crc takes in nothing that throws.)
std::string_view part(std::string_view text, std::size_t from,
                      std::size_t count = std::string_view::npos);

// Returns whether `text` begins with `prefix`.
bool begins(std::string_view text, std::string_view prefix);

// Reads a file a line at a time through a buffer of its own, so that a file of any length
// (/proc/self/mountinfo lists every mount) needs no more memory than its longest line. A line
// longer than the buffer is passed over whole.
class line_reader {
public:
    explicit line_reader(const char* path) : fd_(::openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC)) {}
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;

    // Returns whether the file was opened and every read of it so far succeeded.
    bool readable() const
    {
        return fd_.valid();
    }

    // Returns the next line, without its newline; nothing at the end of the file, and from a
    // read error on.
    std::optional<std::string_view> next();

private:
    unique_fd fd_;
    bool ended_ = false;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // Enough for a mount whose root and mount point are each a whole PATH_MAX, escaped.
    char buffer_[4 * 2 * PATH_MAX + 1024];
};

// A path built in place. Once something does not fit, it stays unusable: every file read from
// it is then missing.
class path_text {
public:
    // Only what is used of the text is ever written: a path costs no more than its length.
    path_text()
    {
        text_[0] = '\0';
    }
    explicit path_text(std::string_view text) : path_text()
    {
        append(text);
    }
    path_text(const path_text& other) : size_(other.size_), whole_(other.whole_)
    {
        std::memcpy(text_, other.text_, size_ + 1);
    }
    path_text& operator=(const path_text& other)
    {
        size_ = other.size_;
        whole_ = other.whole_;
        std::memmove(text_, other.text_, size_ + 1);
        return *this;
    }

    // Adds `text` at the end, or makes the path unusable when it does not fit.
    path_text& append(std::string_view text);
    // Returns the path, or "" when something did not fit.
    const char* c_str() const
    {
        return whole_ ? text_ : "";
    }
    std::string_view view() const
    {
        return {text_, size_};
    }
    // Makes the path unusable, as one that did not fit is.
    void spoil()
    {
        whole_ = false;
    }
    bool whole() const
    {
        return whole_;
    }
    std::size_t size() const
    {
        return size_;
    }
    // Cuts the path back to its first `size` characters (no longer: it never grows).
    void resize(std::size_t size);

private:
    char text_[PATH_MAX];
    std::size_t size_ = 0;
    bool whole_ = true;
};

// Returns the number that `text` starts with ("max" is unlimited); nothing when there is none,
// or when it is too large to be a count of bytes.
std::optional<std::uint64_t> number_in(std::string_view text);

// Returns the number in the file `name` of the folder `folder`.
std::optional<std::uint64_t> number_in_file(const path_text& folder, std::string_view name);

// Returns the value of `key` in a "key value" line such as those of memory.stat or /proc/meminfo
// (where spaces pad the value); nothing when the line is another key's.
std::optional<std::uint64_t> value_in(std::string_view line, std::string_view key);

// The words of one line, split at `separator`: the nth, or "" past the last.
std::string_view word(std::string_view line, std::size_t nth, char separator = ' ');

// Returns whether `name` is one of the comma-separated words of `list`.
bool listed(std::string_view list, std::string_view name);

// Returns a field of /proc/self/mountinfo as it names a file: the kernel writes a space, tab,
// newline and backslash in a root or mount point as \040, \011, \012 and \134, and in an
// option's value a comma as \054 too (so a backslash in a field is always the start of one).
// Unusable when the field holds anything else after a backslash, or does not fit.
path_text unescaped(std::string_view field);

} // namespace crc_tool
