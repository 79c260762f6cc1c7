// Counts, from inotify(7), the closes of a file's descriptors that had it open for writing: the
// kernel's word on whether a program opened the file to write, whatever it then did.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/inotify.h>
#include <unistd.h>

#include "unique_fd.h"

class close_watch {
public:
    // Watches the file that `path` leads to from now on.
    explicit close_watch(const std::string& path)
        : watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(watch_.get(), 0);
        EXPECT_GE(::inotify_add_watch(watch_.get(), path.c_str(), IN_CLOSE_WRITE), 0) << path;
    }

    // Returns how many descriptors open for writing were closed, for the last time, since the
    // watch began or this was last asked.
    int closes_after_writing() const
    {
        int closes = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t got = 0; (got = ::read(watch_.get(), events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                closes += (event->mask & IN_CLOSE_WRITE) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return closes;
    }

private:
    unique_fd watch_;
};
