#include "file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "kernel_calls.h"

namespace crc_tool {

namespace {

// Returns the statx time `t` as a timespec.
timespec time_of(const kernel_statx_timestamp& t)
{
    return {static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

// Returns the status of `path` (relative to `dir`, or `dir` itself when `path` is empty).
std::optional<file_status> status_of(int dir, const char* path)
{
    kernel_statx found{};
    const int flags = AT_STATX_FORCE_SYNC | (*path == '\0' ? AT_EMPTY_PATH : 0);
    constexpr unsigned wanted =
        STATX_TYPE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if (statx_or_fstatat(dir, path, flags, wanted, &found) != 0) {
        return std::nullopt;
    }
    file_status status;
    status.type_and_permissions = found.stx_mode;
    status.links = found.stx_nlink;
    status.device = makedev(found.stx_dev_major, found.stx_dev_minor);
    status.inode = found.stx_ino;
    status.size = static_cast<off_t>(found.stx_size);
    status.modified = time_of(found.stx_mtime);
    status.changed = time_of(found.stx_ctime);
    return status;
}

} // namespace

std::optional<file_status> file_status::of(int fd)
{
    return status_of(fd, "");
}

std::optional<file_status> file_status::of_path(const char* path)
{
    return status_of(AT_FDCWD, path);
}

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool file_status::same_file(const file_status& other) const
{
    return device == other.device && inode == other.inode;
}

bool file_status::same_state(const file_status& other) const
{
    return same_file(other) && same_size_and_times(other);
}

bool file_status::same_size_and_times(const file_status& other) const
{
    return size == other.size && same_time(modified, other.modified) &&
           same_time(changed, other.changed);
}

} // namespace crc_tool
