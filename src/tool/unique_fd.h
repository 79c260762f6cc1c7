// A descriptor that closes itself, the tool's and the tests' alike.
#pragma once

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

} // namespace crc_tool
