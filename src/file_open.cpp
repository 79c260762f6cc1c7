#include "file_open.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the file behind `handle` (an O_PATH descriptor for `name`) for reading and writing.
// Through /proc the open reaches the very inode the handle holds, so nothing swapped in under
// the name in the meantime can be opened. Without /proc, it falls back to opening the name and
// leaves the caller's comparison of identities to catch a swap, after the fact.
int reopen_read_write(int handle, const char* name)
{
    // Read-write in both modes, so a file the caller may not change is refused by check mode
    // too. O_NOCTTY keeps a terminal from ever becoming ours.
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOCTTY;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
    const int fd = ::open(path, flags);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) {
        return fd;
    }
    return ::open(name, flags);
}

} // namespace

open_outcome open_regular_file(const char* name, opened_file& file)
{
    // Opening a device can act on it (a watchdog starts its timer, a FIFO wakes its reader), so
    // the name is first taken as a handle that opens nothing, and examined through that.
    const int handle = ::open(name, O_PATH | O_CLOEXEC);
    if (handle < 0) {
        return open_outcome::open_failed;
    }
    struct stat looked {};
    if (::fstat(handle, &looked) != 0) {
        ::close(handle);
        return open_outcome::status_unavailable;
    }
    if (!S_ISREG(looked.st_mode)) {
        ::close(handle);
        // A directory keeps the open failure it has always had.
        return S_ISDIR(looked.st_mode) ? open_outcome::open_failed : open_outcome::not_regular;
    }
    const int fd = reopen_read_write(handle, name);
    ::close(handle);
    if (fd < 0) {
        return open_outcome::open_failed;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        ::close(fd);
        return open_outcome::status_unavailable;
    }
    if (!S_ISREG(opened.st_mode) || !same_file(opened, looked)) {
        ::close(fd);
        return open_outcome::not_regular;
    }
    file = opened_file{fd, name, opened};
    return open_outcome::opened;
}

bool name_leads_to(const opened_file& file)
{
    struct stat named {};
    return ::stat(file.name, &named) == 0 && same_file(named, file.status);
}
