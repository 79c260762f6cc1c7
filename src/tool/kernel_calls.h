// The kernel's interfaces that crc uses and that not every C library declares, with a status call
// that answers on every kernel from 4.4 on. Where the C library lacks statx(), its mount ID or a
// constant, as cmake/kernel_calls.cmake found when it looked at its headers, the kernel's own
// stand in: the system call, the struct of the toolchain's <linux/stat.h>, the values of its
// <linux/fcntl.h>.
#pragma once

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "kernel_calls_config.h"

#if CRC_HAVE_STATX && CRC_HAVE_STATX_MNT_ID
#define CRC_STATX_TYPE statx
#elif defined(_LINUX_STAT_H)
// The C library's <sys/stat.h> took its struct statx from the kernel's header: it is the kernel's.
#define CRC_STATX_TYPE statx
#else
// The kernel's struct statx, named apart from one the C library may declare without the mount ID.
#define statx crc_kernel_statx
#define statx_timestamp crc_kernel_statx_timestamp
#include <linux/stat.h>
#undef statx
#undef statx_timestamp
#define CRC_STATX_TYPE crc_kernel_statx
#endif

namespace crc_tool {

using kernel_statx = struct ::CRC_STATX_TYPE;
using kernel_statx_timestamp = decltype(kernel_statx::stx_mtime);

// Calls statx as the kernel defines it; fails with ENOSYS where the kernel has none.
inline int kernel_statx_call(int dir, const char* path, int flags, unsigned mask,
                             kernel_statx* found)
{
#if CRC_HAVE_STATX && CRC_HAVE_STATX_MNT_ID
    return ::statx(dir, path, flags, mask, found);
#elif defined(SYS_statx) || defined(__NR_statx)
#ifndef SYS_statx
#define SYS_statx __NR_statx
#endif
    return static_cast<int>(::syscall(SYS_statx, dir, path, flags, mask, found));
#else
    // Kernel headers from before statx (Linux 4.11): the status comes from fstatat.
    (void)dir, (void)path, (void)flags, (void)mask, (void)found;
    errno = ENOSYS;
    return -1;
#endif
}

// Returns whether the kernel has no statx at all, as the system call itself answers: an EINVAL
// from the C library's statx may be its own fstatat refusing the sync flags on such a kernel, or
// a file system's real answer (a FUSE server's), which must stay an error.
inline bool kernel_lacks_statx()
{
#if defined(SYS_statx) || defined(__NR_statx)
#ifndef SYS_statx
#define SYS_statx __NR_statx
#endif
    const int asked = errno;
    kernel_statx probe{};
    const bool lacking = ::syscall(SYS_statx, AT_FDCWD, "/", 0, 0u, &probe) != 0 && errno == ENOSYS;
    errno = asked;
    return lacking;
#else
    return true;
#endif
}

// Fills `found` as statx(dir, path, flags, mask) does, with the fields of fstatat where the kernel
// has no statx (Linux before 4.11): then without the sync flags, which such a kernel refuses, and
// without the mount ID. The C library's own statx may have tried fstatat with the flags already,
// and failed with EINVAL.
inline int statx_or_fstatat(int dir, const char* path, int flags, unsigned mask,
                            kernel_statx* found)
{
    if (kernel_statx_call(dir, path, flags, mask, found) == 0) {
        return 0;
    }
    if (errno != ENOSYS &&
        !(errno == EINVAL && (flags & AT_STATX_SYNC_TYPE) != 0 && kernel_lacks_statx())) {
        return -1;
    }
    struct stat status {};
    if (::fstatat(dir, path, &status, flags & ~AT_STATX_SYNC_TYPE) != 0) {
        return -1;
    }
    *found = {};
    found->stx_mask = STATX_BASIC_STATS;
    found->stx_mode = static_cast<decltype(found->stx_mode)>(status.st_mode);
    found->stx_nlink = static_cast<decltype(found->stx_nlink)>(status.st_nlink);
    found->stx_uid = status.st_uid;
    found->stx_gid = status.st_gid;
    found->stx_ino = status.st_ino;
    found->stx_size = static_cast<decltype(found->stx_size)>(status.st_size);
    found->stx_blocks = static_cast<decltype(found->stx_blocks)>(status.st_blocks);
    found->stx_dev_major = major(status.st_dev);
    found->stx_dev_minor = minor(status.st_dev);
    found->stx_rdev_major = major(status.st_rdev);
    found->stx_rdev_minor = minor(status.st_rdev);
    found->stx_mtime.tv_sec = status.st_mtim.tv_sec;
    found->stx_mtime.tv_nsec = static_cast<std::uint32_t>(status.st_mtim.tv_nsec);
    found->stx_ctime.tv_sec = status.st_ctim.tv_sec;
    found->stx_ctime.tv_nsec = static_cast<std::uint32_t>(status.st_ctim.tv_nsec);
    found->stx_atime.tv_sec = status.st_atim.tv_sec;
    found->stx_atime.tv_nsec = static_cast<std::uint32_t>(status.st_atim.tv_nsec);
    return 0;
}

#ifdef STATX_MNT_ID
// The mask bit that asks statx for the mount ID.
inline constexpr unsigned statx_mount_id = STATX_MNT_ID;

// Returns the mount ID in `found`, where the kernel gave one (Linux 5.8 and later).
inline std::optional<std::uint64_t> mount_id_of(const kernel_statx& found)
{
    if ((found.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    return found.stx_mnt_id;
}
#else
// Kernel headers from before the mount ID (Linux 5.8): crc asks for none and never has one.
inline constexpr unsigned statx_mount_id = 0;

inline std::optional<std::uint64_t> mount_id_of(const kernel_statx&)
{
    return std::nullopt;
}
#endif

} // namespace crc_tool
