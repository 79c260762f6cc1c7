// What the kernel says a file is, asked past any cache: the value crc holds the file to from its
// open until the outcome, and compares with what the file says later.
#pragma once

#include <ctime>
#include <optional>
#include <sys/types.h>

namespace crc_tool {

struct file_status {
    mode_t type_and_permissions = 0;
    nlink_t links = 0; // 0 once no name leads to the file (deleted, or a memfd)
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    // Returns the status of the open file `fd` now, as its file system reports it (a network or
    // FUSE file system is asked, not its cache); nothing when it cannot be had.
    static std::optional<file_status> of(int fd);
    // Returns the status of what `path` leads to now, every symbolic link followed, as of() does.
    static std::optional<file_status> of_path(const char* path);

    // Returns whether `other` describes the same file: the same device and inode.
    bool same_file(const file_status& other) const;
    // Returns whether `other` describes the same file with the same size, modification time and
    // change time.
    bool same_state(const file_status& other) const;
    // Returns whether `other` has the same size, modification time and change time, whatever file
    // it describes.
    bool same_size_and_times(const file_status& other) const;
};

// Returns whether `a` and `b` are the same moment, to the nanosecond.
bool same_time(const timespec& a, const timespec& b);

} // namespace crc_tool
