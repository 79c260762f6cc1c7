// A descriptor that closes itself, and the one way crc repeats a call on one: again after a
// signal interrupted it, and on after a short count, until the count asked for is done.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <span>
#include <initializer_list>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace crc_tool {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    ~unique_fd()
    {
        reset();
    }

    // Returns the descriptor, or -1 when none is held.
    int get() const
    {
        return fd_;
    }
    bool valid() const
    {
        return fd_ >= 0;
    }
    // Gives up ownership: the descriptor stays open for good.
    int release()
    {
        return std::exchange(fd_, -1);
    }
    // Closes the descriptor, if one is held; a close error has nothing left to undo.
    void reset()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Makes the system call `call` until a signal no longer interrupts it, and returns its result.
template <typename Call>
auto restarted(Call call)
{
    auto result = call();
    while (result == -1 && errno == EINTR) {
        result = call();
    }
    return result;
}

// Fills `into` from `fd`, at offset `at` or else from the descriptor's position, across short
// reads; false on a read error or when the file ends first.
inline bool read_exactly(int fd, std::span<std::uint8_t> into, std::optional<off_t> at = {})
{
    // POSIX leaves a count above SSIZE_MAX undefined, and some systems (qemu's emulation among
    // them) fail a single read of more than 2 GiB, so no read asks for more than 1 GiB.
    constexpr std::size_t most_per_read = std::size_t{1} << 30;
    for (std::size_t done = 0; done < into.size();) {
        std::uint8_t* const next = into.data() + done;
        const std::size_t want = std::min(into.size() - done, most_per_read);
        const ssize_t got = restarted([&] {
            return at ? ::pread(fd, next, want, *at + static_cast<off_t>(done))
                      : ::read(fd, next, want);
        });
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Text on the C library's heap, for what crc reads from /proc and cgroup files and the paths it
// makes of it. The tool links no C++ runtime, so no std::string; an allocation that fails
// leaves the text empty, which every reader takes as a file it could not read.
class heap_text {
public:
    heap_text() = default;
    heap_text(heap_text&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0))
    {
    }
    heap_text& operator=(heap_text&& other) noexcept
    {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    heap_text(const heap_text&) = delete;
    heap_text& operator=(const heap_text&) = delete;
    ~heap_text()
    {
        std::free(data_);
    }

    // Returns the text made of `parts`, one after the other.
    static heap_text joined(std::initializer_list<std::string_view> parts)
    {
        heap_text text;
        for (const std::string_view part : parts) {
            text.append(part);
        }
        return text;
    }

    // Adds `more` at the end; on a failed allocation the whole text is dropped.
    void append(std::string_view more)
    {
        if (more.empty()) {
            return;
        }
        auto* const grown = static_cast<char*>(std::realloc(data_, size_ + more.size() + 1));
        if (grown == nullptr) {
            std::free(data_);
            data_ = nullptr;
            size_ = 0;
            return;
        }
        data_ = grown;
        std::memcpy(data_ + size_, more.data(), more.size());
        size_ += more.size();
        data_[size_] = '\0';
    }
    // Keeps the first `size` characters, at most all there are.
    void truncate(std::size_t size)
    {
        if (size < size_) {
            size_ = size;
            data_[size_] = '\0';
        }
    }
    const char* c_str() const
    {
        return data_ != nullptr ? data_ : "";
    }
    std::string_view view() const
    {
        return {c_str(), size_};
    }
    bool empty() const
    {
        return size_ == 0;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Returns the whole text of the small file at `path`, such as one under /proc or /sys; empty
// when it cannot be read.
inline heap_text text_of(const char* path)
{
    const unique_fd fd(::openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    heap_text text;
    if (!fd.valid()) {
        return text;
    }
    char chunk[4096];
    for (;;) {
        const ssize_t got = restarted([&] { return ::read(fd.get(), chunk, sizeof chunk); });
        if (got <= 0) {
            return got == 0 ? std::move(text) : heap_text();
        }
        text.append({chunk, static_cast<std::size_t>(got)});
    }
}

} // namespace crc_tool
