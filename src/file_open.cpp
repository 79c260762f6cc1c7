#include "file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

open_outcome open_regular_file(const char* name, int& fd, off_t& size)
{
    // Opening a device can act on it (a watchdog starts its timer, a FIFO wakes its reader), so
    // the name is examined before it is opened. A directory is left to fail at the open.
    struct stat named {};
    if (::stat(name, &named) != 0) {
        return open_outcome::open_failed;
    }
    if (!S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
        return open_outcome::not_regular;
    }
    // Read-write in both modes, so a file the caller may not change is refused by check mode
    // too. O_NOCTTY keeps a terminal swapped in after the stat from becoming ours.
    fd = ::open(name, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return open_outcome::open_failed;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        ::close(fd);
        return open_outcome::status_unavailable;
    }
    // The name may have been pointed elsewhere between the stat and the open.
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        ::close(fd);
        return open_outcome::not_regular;
    }
    size = opened.st_size;
    return open_outcome::opened;
}
