#include "write_lease.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include "descriptor.h"

namespace crc_tool {

write_lease write_lease::take(int fd)
{
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        return {fd, state::held};
    }
    // EINVAL: NFS, some FUSE file systems, leases disabled; EACCES: neither the file's owner nor
    // CAP_LEASE. The checks made without a lease still apply there.
    return {fd, errno == EAGAIN ? state::busy : state::none};
}

bool write_lease::broken() const
{
    return held() && !whole();
}

bool write_lease::let_a_writer_in() const
{
    return held() && !whole() && !listed();
}

// Returns whether the lease is still whole: no other process has started to open the file since.
bool write_lease::whole() const
{
    // During a break the lease reports what it is being broken down to, no longer F_WRLCK.
    return ::fcntl(fd_, F_GETLEASE) == F_WRLCK;
}

// Returns whether the kernel still lists the lease for crc's descriptor, broken or not. A broken
// lease keeps the opener waiting until crc lets go, for as long as the kernel lists it; once the
// break time has run out (crc stopped, or a flush that slow) the kernel removes it and lets the
// opener in. A lease broken down to a read lease lets in readers only. The record, not the
// setting, tells: the setting may have changed since, and the kernel's arithmetic on it can wrap.
bool write_lease::listed() const
{
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd_);
    const unique_fd record(::open(path, O_RDONLY | O_CLOEXEC));
    return record.valid() && lists_a_lease(record.get());
}

bool lists_a_lease(int record)
{
    // Each lock or lease on the descriptor is one line: "lock:\t1: LEASE  BREAKING  READ ...".
    constexpr char listed_lease[] = ": LEASE ";
    constexpr std::size_t kept = sizeof listed_lease - 2;
    char text[1024];
    std::size_t held_over = 0;
    for (;;) {
        const ssize_t got = restarted(
            [&] { return ::read(record, text + held_over, sizeof text - 1 - held_over); });
        if (got <= 0) {
            return false;
        }
        const std::size_t length = held_over + static_cast<std::size_t>(got);
        text[length] = '\0';
        if (std::strstr(text, listed_lease) != nullptr) {
            return true;
        }
        // A mention split between two reads is found in the next one.
        held_over = length < kept ? length : kept;
        std::memmove(text, text + length - held_over, held_over);
    }
}

} // namespace crc_tool
