#include "opened_file.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// File systems whose regular files are windows on the kernel or on hardware, not storage: a
// write there sets a register, a variable or a setting, or sends a message. Such a file has no
// content to protect, and is never opened for writing.
constexpr std::uint32_t kernel_interfaces[] = {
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
    0x42494e4d, // binfmt_misc
    0x65735543, // fusectl
    0x19800202, // mqueue
    0x6e736673, // nsfs
    0xf97cff8c, // selinuxfs
    0x43415d53, // smackfs
    0x67596969, // rpc_pipefs
    0x6e667364, // nfsd
    0x958458f6, // hugetlbfs
    0x00001cd1, // devpts
    0x00000187, // autofs
    0x6c6f6f70, // binderfs
    0x00009fa2, // usbdevfs
    0xabba1974, // xenfs
    0x00009fa1, // openpromfs
    0x62646576, // bdev
    0x50495045, // pipefs
    0x534f434b, // sockfs
    0x09041934, // anon_inode
    0x444d4142, // dma-buf
    0x454d444d, // devmem
    0x5345434d, // secretmem
    0x07655821, // resctrl
    0x5a3c69f0, // apparmorfs
    0x0a647361, // functionfs: a USB gadget's endpoints
    0xaee71ee7, // gadgetfs
};

// File systems on which a file can be written without going through the inode crc holds, so
// that a lease on it keeps out only this machine's openers through this mount: stacked ones,
// whose files are also the files of the layer below (overlayfs too, which has more), and
// network ones, whose files other machines write. FUSE covers virtiofs too.
constexpr std::uint32_t overlayfs = 0x794c7630;
constexpr std::uint32_t writable_around_the_inode[] = {
    0x65735546, // FUSE
    0x0000f15f, // ecryptfs
    0x00006969, // NFS
    0xff534d42, // CIFS
    0xfe534d42, // SMB2
    0x0000517b, // SMB
    0x01021997, // 9p
    0x00c36400, // ceph
    0x5346414f, // AFS
    0x6b414653, // kAFS
    0x73757245, // coda
    0x7461636f, // OCFS2
    0x01161970, // GFS2
    0x20030528, // orangefs
    0x0bd00bd0, // Lustre
};

enum class file_system { kernel_interface, reached_around, overlay, local };

template <std::size_t N>
bool listed(const std::uint32_t (&types)[N], std::uint32_t type)
{
    for (const std::uint32_t listed_type : types) {
        if (type == listed_type) {
            return true;
        }
    }
    return false;
}

// Returns what kind of file system holds `handle`; nothing when it cannot be asked.
std::optional<file_system> file_system_of(int handle)
{
    struct statfs found {};
    if (::fstatfs(handle, &found) != 0) {
        return std::nullopt;
    }
    // The magic numbers are 32-bit; f_type is signed on some targets.
    const auto type = static_cast<std::uint32_t>(found.f_type);
    if (listed(kernel_interfaces, type)) {
        return file_system::kernel_interface;
    }
    if (type == overlayfs) {
        return file_system::overlay;
    }
    return listed(writable_around_the_inode, type) ? file_system::reached_around
                                                   : file_system::local;
}

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

timespec time_of(const statx_timestamp& t)
{
    return {static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

// Returns the status of `path` (relative to `dir`, or `dir` itself when `path` is empty), as
// the file system reports it now, past any cache of attributes.
std::optional<file_status> status_at(int dir, const char* path)
{
    struct statx found {};
    const int flags = AT_STATX_FORCE_SYNC | (*path == '\0' ? AT_EMPTY_PATH : 0);
    constexpr unsigned wanted =
        STATX_TYPE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if (::statx(dir, path, flags, wanted, &found) != 0) {
        return std::nullopt;
    }
    file_status status;
    status.mode = found.stx_mode;
    status.links = found.stx_nlink;
    status.device = makedev(found.stx_dev_major, found.stx_dev_minor);
    status.inode = found.stx_ino;
    status.size = static_cast<off_t>(found.stx_size);
    status.modified = time_of(found.stx_mtime);
    status.changed = time_of(found.stx_ctime);
    return status;
}

bool same_file(const file_status& a, const file_status& b)
{
    return a.device == b.device && a.inode == b.inode;
}

timespec monotonic_now()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Opens `path` for reading and writing. Another process's lease on the file would make the open
// wait until that lease is given up or the kernel's lease-break time runs out, which a setting
// of 0 makes never; so the open is tried without waiting (which begins the break) and tried
// again until it succeeds or a fixed bound, the kernel's default break time, has passed.
// `status_flags` (O_APPEND or 0) stay set on the descriptor.
unique_fd open_within_bound(const char* path, int status_flags)
{
    // O_NOCTTY keeps a terminal from ever becoming ours.
    const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | status_flags;
    constexpr long long bound_ns = 45'000'000'000;
    const timespec start = monotonic_now();
    for (;;) {
        unique_fd fd(::open(path, flags | O_NONBLOCK));
        if (fd.valid()) {
            // Reads and writes wait as usual.
            return ::fcntl(fd.get(), F_SETFL, status_flags) == 0 ? std::move(fd) : unique_fd();
        }
        if (errno != EWOULDBLOCK) {
            return fd;
        }
        const timespec now = monotonic_now();
        const long long waited_ns =
            (now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec);
        if (waited_ns >= bound_ns) {
            return fd;
        }
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// Opens the file behind `handle` (an O_PATH descriptor for `name`) for reading and writing, with
// `status_flags` (O_APPEND or 0).
// Through /proc the open reaches the very inode the handle holds, so nothing swapped in under
// the name in the meantime can be opened. Without /proc, it falls back to opening the name and
// leaves the caller's comparison of identities to catch a swap, after the fact.
unique_fd reopen_read_write(int handle, const char* name, int status_flags)
{
    // Read-write in both modes, so a file the caller may not change is refused by check mode
    // too.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
    unique_fd fd = open_within_bound(path, status_flags);
    if (fd.valid() || (errno != ENOENT && errno != ENOTDIR)) {
        return fd;
    }
    return open_within_bound(name, status_flags);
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

// Returns whether no name leads to the file `status` describes, on a file system of `kind`, that
// crc was given as `name`: a memfd, or a deleted file reached through /proc. A FUSE server may
// leave the link count at 0 for a file that has names, and a network file system may report
// another machine's view, so there the count alone does not tell: the name given, with every
// symbolic link resolved (a link in /proc resolves to the path the file had), must not lead to
// the very file.
bool nameless(const file_status& status, std::optional<file_system> kind, const char* name)
{
    if (status.links != 0) {
        return false;
    }
    if (kind != file_system::reached_around) {
        return true;
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name, nullptr),
                                                               &std::free);
    const std::optional<file_status> named =
        resolved ? status_at(AT_FDCWD, resolved.get()) : std::nullopt;
    return !named || !same_file(*named, status);
}

// Returns whether standard output or standard error is the file `status` describes, as in
// `crc -a FILE >> FILE`: whatever crc printed would go into the file, and their descriptor
// would count as another opener of it.
bool standard_stream_into(const file_status& status)
{
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        struct statx found {};
        if (::statx(stream, "", AT_EMPTY_PATH, STATX_INO, &found) == 0 &&
            makedev(found.stx_dev_major, found.stx_dev_minor) == status.device &&
            found.stx_ino == status.inode) {
            return true;
        }
    }
    return false;
}

} // namespace

bool same_state(const file_status& a, const file_status& b)
{
    return same_file(a, b) && a.size == b.size && same_time(a.modified, b.modified) &&
           same_time(a.changed, b.changed);
}

std::optional<file_status> status_now(int fd)
{
    return status_at(fd, "");
}

or_outcome<opened_file> opened_file::open(const char* name, mode selected)
{
    // Opening a device can act on it (a watchdog starts its timer, a FIFO wakes its reader), so
    // the name is first taken as a handle that opens nothing, and examined through that.
    const unique_fd handle(::open(name, O_PATH | O_CLOEXEC));
    if (!handle.valid()) {
        return outcome::open_failed;
    }
    const std::optional<file_status> looked = status_now(handle.get());
    if (!looked) {
        return outcome::read_failed;
    }
    if (!S_ISREG(looked->mode)) {
        // A directory keeps the open failure it has always had; a device, FIFO or socket has no
        // content, as a file of length 0 has none.
        return S_ISDIR(looked->mode) ? outcome::open_failed : outcome::nothing_to_protect;
    }
    // A file no name leads to (a memfd, a deleted file reached through /proc) is no file on
    // storage: nothing can find it, or check it, after crc. (The file system of a deleted file
    // on FUSE may not answer at all.)
    const std::optional<file_system> kind = file_system_of(handle.get());
    if (nameless(*looked, kind, name)) {
        return outcome::nothing_to_protect;
    }
    if (!kind) {
        return outcome::read_failed;
    }
    if (*kind == file_system::kernel_interface) {
        return outcome::nothing_to_protect;
    }
    // Nothing may be written into the file, by crc or through its output, before it is opened.
    if (standard_stream_into(*looked)) {
        return outcome::output_into_file;
    }
    unique_fd fd = reopen_read_write(handle.get(), name, 0);
    if (!fd.valid()) {
        return outcome::open_failed;
    }
    // A FUSE or network file system learns of append mode only at the open, and only then
    // appends at the file's true end; set later, the mount places crc's bytes at the size it last
    // saw, over whatever another writer appended there meanwhile. The plain open comes first, so
    // that an append-only file is still refused.
    if (selected == mode::add && *kind == file_system::reached_around) {
        fd = reopen_read_write(handle.get(), name, O_APPEND);
        if (!fd.valid()) {
            return outcome::open_failed;
        }
    }
    // The lease comes before the status: once it is held, nothing can change the file unseen
    // through this inode, so the status taken next is the one the content will be read under.
    const lease held = selected == mode::add ? take_write_lease(fd.get()) : lease::none;
    const std::optional<file_status> status = status_now(fd.get());
    // The handle's identity is asked again, not taken from the first look: opening an overlay's
    // file for writing copies it up, and where the overlay cannot keep the lower file's inode
    // number (a file hard-linked in the lower layer) the same file then reports another one.
    const std::optional<file_status> handle_now = status_now(handle.get());
    if (!status || !handle_now) {
        return outcome::read_failed;
    }
    if (!S_ISREG(status->mode) || nameless(*status, *kind, name) ||
        !same_file(*status, *handle_now)) {
        return outcome::nothing_to_protect;
    }
    return opened_file(std::move(fd), name, *status, held, *kind == file_system::local,
                       *kind == file_system::reached_around);
}

bool opened_file::lease_intact() const
{
    // During a break the lease reports what it is being broken down to, no longer F_WRLCK.
    return ::fcntl(fd_.get(), F_GETLEASE) == F_WRLCK;
}

bool opened_file::lease_kept_writers_out() const
{
    if (lease_intact()) {
        return true;
    }
    // A broken lease keeps the opener waiting until crc lets go, for as long as the kernel
    // lists it; once the break time has run out (crc stopped, or a flush that slow) the kernel
    // removes it and lets the opener in. A lease broken down to a read lease lets in readers
    // only. The record, not the setting, tells: the setting may have changed since, and the
    // kernel's arithmetic on it can wrap.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd_.get());
    const unique_fd record(::open(path, O_RDONLY | O_CLOEXEC));
    if (!record.valid()) {
        return false;
    }
    // Each lock or lease on the descriptor is one line: "lock:\t1: LEASE  BREAKING  READ ...".
    constexpr char listed_lease[] = ": LEASE ";
    constexpr std::size_t kept = sizeof listed_lease - 2;
    char text[1024];
    std::size_t held_over = 0;
    for (;;) {
        const ssize_t got = ::read(record.get(), text + held_over, sizeof text - 1 - held_over);
        if (got < 0 && errno == EINTR) {
            continue;
        }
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

bool opened_file::unchanged_since_open() const
{
    const std::optional<file_status> now = status_now(fd_.get());
    return now && same_state(*now, status_);
}

void opened_file::wait_for_write_under_way() const
{
    // Where the search is not supported, or finds no data, it has still waited; either way the
    // read starts at 0.
    ::lseek(fd_.get(), 0, SEEK_DATA);
    ::lseek(fd_.get(), 0, SEEK_SET);
}

bool opened_file::still_under_its_name() const
{
    const std::optional<file_status> named = status_at(AT_FDCWD, name_);
    return named && same_file(*named, status_);
}

void opened_file::forget_cached_content() const
{
    // Only advice, which clean pages follow; a page that another process maps stays.
    if (cached_around_) {
        ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
}

void opened_file::restore_mode_and_time() const
{
    // Only the file's owner (or a caller with CAP_FOWNER) may set either; for anyone else both
    // calls fail, and the file keeps the mode and time the kernel left it with. The change time
    // cannot be set by anyone.
    ::fchmod(fd_.get(), status_.mode & 07777);
    const timespec times[2] = {{0, UTIME_OMIT}, status_.modified};
    ::futimens(fd_.get(), times);
}
