#include "opened_file.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/vfs.h>

namespace {

// File systems whose regular files are windows on the kernel or on hardware, not storage: a
// write there sets a register, a variable or a setting. Such a file has no content to protect.
constexpr std::uint32_t pseudo_file_systems[] = {
    0x62656572, // sysfs
    0x00009fa0, // proc
    0x64626720, // debugfs
    0x74726163, // tracefs
    0x73636673, // securityfs
    0x62656570, // configfs
    0xde5e81e4, // efivarfs
    0x0027e0eb, // cgroup
    0x63677270, // cgroup2
    0xcafe4a11, // bpf
    0x6165676c, // pstore
};

// Returns whether the file system that holds `handle` stores files; nothing when it cannot be
// asked.
std::optional<bool> on_storage(int handle)
{
    struct statfs file_system {};
    if (::fstatfs(handle, &file_system) != 0) {
        return std::nullopt;
    }
    // The magic numbers are 32-bit; f_type is signed on some targets.
    const auto type = static_cast<std::uint32_t>(file_system.f_type);
    for (const std::uint32_t pseudo : pseudo_file_systems) {
        if (type == pseudo) {
            return false;
        }
    }
    return true;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Opens the file behind `handle` (an O_PATH descriptor for `name`) for reading and writing.
// Through /proc the open reaches the very inode the handle holds, so nothing swapped in under
// the name in the meantime can be opened. Without /proc, it falls back to opening the name and
// leaves the caller's comparison of identities to catch a swap, after the fact.
unique_fd reopen_read_write(int handle, const char* name)
{
    // Read-write in both modes, so a file the caller may not change is refused by check mode
    // too. O_NOCTTY keeps a terminal from ever becoming ours.
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOCTTY;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
    unique_fd fd(::open(path, flags));
    if (fd.valid() || (errno != ENOENT && errno != ENOTDIR)) {
        return fd;
    }
    return unique_fd(::open(name, flags));
}

// Takes a write lease on `fd`: granted only while no other open file description of the file
// exists, and from then on every other open of it waits until crc lets go.
lease take_write_lease(int fd)
{
    // The kernel announces a break with SIGIO, whose default action would end crc; the state
    // of the lease is asked for instead, right before the write.
    std::signal(SIGIO, SIG_IGN);
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        return lease::held;
    }
    // EINVAL: NFS, some FUSE file systems, leases disabled; EACCES: neither the file's owner nor
    // CAP_LEASE. The checks made without a lease still apply there.
    return errno == EAGAIN ? lease::busy : lease::none;
}

} // namespace

std::optional<outcome> opened_file::open(const char* name, holding wanted,
                                         std::optional<opened_file>& file)
{
    // Opening a device can act on it (a watchdog starts its timer, a FIFO wakes its reader), so
    // the name is first taken as a handle that opens nothing, and examined through that.
    const unique_fd handle(::open(name, O_PATH | O_CLOEXEC));
    if (!handle.valid()) {
        return outcome::open_failed;
    }
    struct stat looked {};
    if (::fstat(handle.get(), &looked) != 0) {
        return outcome::read_failed;
    }
    if (!S_ISREG(looked.st_mode)) {
        // A directory keeps the open failure it has always had; a device, FIFO or socket has no
        // content, as a file of length 0 has none.
        return S_ISDIR(looked.st_mode) ? outcome::open_failed : outcome::bad_length;
    }
    const std::optional<bool> storage = on_storage(handle.get());
    if (!storage) {
        return outcome::read_failed;
    }
    if (!*storage) {
        return outcome::bad_length;
    }
    unique_fd fd = reopen_read_write(handle.get(), name);
    if (!fd.valid()) {
        return outcome::open_failed;
    }
    // The lease comes before the status: once it is held, nothing can change the file unseen,
    // so the status taken next is the one the content will be read under.
    const lease held = wanted == holding::alone ? take_write_lease(fd.get()) : lease::none;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return outcome::read_failed;
    }
    if (!S_ISREG(status.st_mode) || !same_file(status, looked)) {
        return outcome::bad_length;
    }
    file.emplace(opened_file(std::move(fd), name, status, held));
    return std::nullopt;
}

bool opened_file::lease_intact() const
{
    // During a break the lease reports what it is being broken down to, no longer F_WRLCK.
    return ::fcntl(fd_.get(), F_GETLEASE) == F_WRLCK;
}

bool opened_file::unchanged_since_open() const
{
    struct stat now {};
    return ::fstat(fd_.get(), &now) == 0 && now.st_size == status_.st_size &&
           same_time(now.st_mtim, status_.st_mtim) && same_time(now.st_ctim, status_.st_ctim) &&
           still_under_its_name();
}

bool opened_file::still_under_its_name() const
{
    struct stat named {};
    return ::stat(name_, &named) == 0 && same_file(named, status_);
}
