// A process blocked opening a FIFO for reading, as a consumer waiting for a producer is: the open
// returns only once someone opens the FIFO for writing, so the reader tells whether anyone did.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class BlockedReader {
public:
    explicit BlockedReader(const std::string& fifo)
    {
        if (::pipe(woke_) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0) {
            ::close(woke_[0]);
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            const char opened = fd >= 0 ? 'y' : 'n';
            (void)!::write(woke_[1], &opened, 1);
            ::_exit(0);
        }
        ::close(woke_[1]);
    }
    BlockedReader(const BlockedReader&) = delete;
    BlockedReader& operator=(const BlockedReader&) = delete;
    ~BlockedReader()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(woke_[0]);
    }

    // Returns whether the reader's open has returned within `milliseconds`.
    bool woken_within(int milliseconds) const
    {
        pollfd ready{woke_[0], POLLIN, 0};
        return ::poll(&ready, 1, milliseconds) > 0;
    }

private:
    int woke_[2] = {-1, -1};
    pid_t pid_ = -1;
};
