#include "opened_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "kernel_calls.h"

#include "overlay_layer.h"

namespace crc_tool {

namespace {

// Gives every standard descriptor that the caller left closed /dev/null; false if one cannot be
// had. Otherwise the file would be opened as the lowest free descriptor, and a closed standard
// output would make it the file the result line is written into.
bool fill_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // Every lower descriptor is open by now, so /dev/null takes this very one, for good.
        unique_fd null(::open("/dev/null", O_RDWR));
        if (null.get() != fd) {
            return false;
        }
        null.release();
    }
    return true;
}

// Returns the kind of file system that holds `handle`; nothing when it cannot be asked.
std::optional<file_system_kind> file_system_of(int handle)
{
    struct statfs found {};
    if (::fstatfs(handle, &found) != 0) {
        return std::nullopt;
    }
    // The magic numbers are 32-bit; f_type is signed on some targets.
    return file_system_kind_of(static_cast<std::uint32_t>(found.f_type));
}

// Returns the time on a clock that no one can set back.
timespec monotonic_now()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Opens `path` for reading and writing, with `at_open` (O_APPEND or 0) among the open's flags and
// `kept` (O_APPEND or 0) the descriptor's status flags from then on. Another process's lease on the
// file would make the open wait until that lease is given up or the kernel's lease-break time runs
// out, which a setting of 0 makes never; so the open is tried without waiting (which begins the
// break) and tried again until it succeeds or a fixed bound, the kernel's default break time, has
// passed.
unique_fd open_within_bound(const char* path, int at_open, int kept)
{
    // O_NOCTTY keeps a terminal from ever becoming ours.
    const int flags = O_RDWR | O_CLOEXEC | O_NOCTTY | at_open;
    constexpr long long bound_ns = 45'000'000'000;
    const timespec start = monotonic_now();
    for (;;) {
        unique_fd fd(::open(path, flags | O_NONBLOCK));
        if (fd.valid()) {
            // Reads and writes wait as usual.
            return ::fcntl(fd.get(), F_SETFL, kept) == 0 ? std::move(fd) : unique_fd();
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

// Opens the file behind `handle` (an O_PATH descriptor for `name`) as open_within_bound does.
// Through /proc the open reaches the very inode the handle holds, so nothing swapped in under
// the name in the meantime can be opened. Without /proc, it falls back to opening the name and
// leaves the caller's comparison of identities to catch a swap, after the fact.
unique_fd reopen_read_write(int handle, const char* name, int at_open, int kept)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
    unique_fd fd = open_within_bound(path, at_open, kept);
    if (fd.valid() || (errno != ENOENT && errno != ENOTDIR)) {
        return fd;
    }
    return open_within_bound(name, at_open, kept);
}

} // namespace

or_outcome<opened_file> opened_file::open(const char* name, mode purpose)
{
    // Without a standard output of its own, crc cannot risk opening the file at all.
    if (!fill_standard_descriptors()) {
        return outcome::open_failed;
    }
    // Opening a device can act on it (a watchdog starts its timer, a FIFO wakes its reader), so
    // the name is first taken as a handle that opens nothing, and examined through that.
    const unique_fd handle(::open(name, O_PATH | O_CLOEXEC));
    if (!handle.valid()) {
        return outcome::open_failed;
    }
    const std::optional<file_status> looked = file_status::of(handle.get());
    if (!looked) {
        return outcome::read_failed;
    }
    if (!S_ISREG(looked->type_and_permissions)) {
        // A directory cannot be opened for writing; a device, FIFO or socket has no content, as
        // a file of length 0 has none.
        return S_ISDIR(looked->type_and_permissions) ? outcome::open_failed
                                                     : outcome::nothing_to_protect;
    }
    // A file no name leads to (a memfd, a deleted file reached through /proc) is no file on
    // storage: nothing can find it, or check it, after crc. (The file system of a deleted file
    // on FUSE may not answer at all.)
    const std::optional<file_system_kind> kind = file_system_of(handle.get());
    if (nameless(*looked, kind, name)) {
        return outcome::nothing_to_protect;
    }
    if (!kind) {
        return outcome::read_failed;
    }
    if (*kind == file_system_kind::kernel_interface) {
        return outcome::nothing_to_protect;
    }
    // Nothing may be written into the file, by crc or through its output, before it is opened.
    if (written_by_standard_streams(*looked)) {
        return outcome::output_into_file;
    }
    // On overlayfs the file is also the upper layer's, which its own folder reaches around the
    // overlay's inode: output into it, or another opener of it, counts as for the file itself.
    const upper_layer upper = *kind == file_system_kind::overlay
                                  ? look_at_upper_layer(handle.get(), *looked, purpose)
                                  : upper_layer::unseen;
    if (upper == upper_layer::written_by_output) {
        return outcome::output_into_file;
    }
    // Read-write in both modes, so a file the caller may not change is refused by check mode
    // too. In add mode every write then goes to the end of the file as it is at that moment, in
    // the same step, so it can never land on bytes another writer appended after crc looked.
    const int appending = purpose == mode::add ? O_APPEND : 0;
    unique_fd fd = reopen_read_write(handle.get(), name, 0, appending);
    if (!fd.valid()) {
        return outcome::open_failed;
    }
    // A FUSE or network file system learns of append mode only at the open, and only then
    // appends at the file's true end; set later, the mount places crc's bytes at the size it last
    // saw, over whatever another writer appended there meanwhile. The plain open comes first, so
    // that an append-only file is still refused.
    if (appending != 0 && *kind == file_system_kind::stacked_or_network) {
        fd = reopen_read_write(handle.get(), name, O_APPEND, O_APPEND);
        if (!fd.valid()) {
            return outcome::open_failed;
        }
    }
    // The lease comes before the status: once it is held, nothing can change the file unseen
    // through this inode, so the status taken next is the one the content will be read under.
    const write_lease lease = purpose != mode::add           ? write_lease()
                              : upper == upper_layer::opened ? write_lease::refused()
                                                             : write_lease::take(fd.get());
    const std::optional<file_status> at_open = file_status::of(fd.get());
    // The handle's identity is asked again, not taken from the first look: opening an overlay's
    // file for writing copies it up, and where the overlay cannot keep the lower file's inode
    // number (a file hard-linked in the lower layer) the same file then reports another one.
    const std::optional<file_status> handle_now = file_status::of(handle.get());
    if (!at_open || !handle_now) {
        return outcome::read_failed;
    }
    if (!S_ISREG(at_open->type_and_permissions) || nameless(*at_open, *kind, name) ||
        !at_open->same_file(*handle_now)) {
        return outcome::nothing_to_protect;
    }
    // Too short to hold a trailer: nothing to protect, nothing to check.
    if (at_open->size < 2) {
        return outcome::nothing_to_protect;
    }
    return opened_file(std::move(fd), name, *at_open, purpose, lease, *kind);
}

bool opened_file::open_elsewhere() const
{
    return lease_.refused_for_another_opener();
}

std::optional<std::size_t> opened_file::content_size() const
{
    if (static_cast<std::uint64_t>(at_open_.size) > std::numeric_limits<std::size_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(at_open_.size);
}

bool opened_file::read_content(std::span<std::uint8_t> content) const
{
    if (purpose_ == mode::check) {
        wait_for_write_under_way();
    }
    forget_cached_content();
    return read_exactly(fd_.get(), content);
}

bool opened_file::unchanged_since_open() const
{
    const std::optional<file_status> now = file_status::of(fd_.get());
    return now && now->same_state(at_open_);
}

// Returns whether no name leads to the file `found` describes, on a file system of `kind`, that
// crc was given as `name`: a memfd, or a deleted file reached through /proc. A FUSE server may
// leave the link count at 0 for a file that has names, and a network file system may report
// another machine's view, so there the count alone does not tell: the name given, with every
// symbolic link resolved (a link in /proc resolves to the path the file had), must not lead to
// the very file.
bool opened_file::nameless(const file_status& found, std::optional<file_system_kind> kind,
                           const char* name)
{
    if (found.links != 0) {
        return false;
    }
    if (kind != file_system_kind::stacked_or_network) {
        return true;
    }
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(name, nullptr),
                                                               &std::free);
    const std::optional<file_status> named =
        resolved ? file_status::of_path(resolved.get()) : std::nullopt;
    return !named || !named->same_file(found);
}

// Returns whether standard output or standard error is the file `found` describes, as in
// `crc -a FILE >> FILE`: whatever crc printed would go into the file, and their descriptor
// would count as another opener of it.
bool opened_file::written_by_standard_streams(const file_status& found)
{
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        kernel_statx stream_status{};
        if (statx_or_fstatat(stream, "", AT_EMPTY_PATH, STATX_INO, &stream_status) == 0 &&
            makedev(stream_status.stx_dev_major, stream_status.stx_dev_minor) == found.device &&
            stream_status.stx_ino == found.inode) {
            return true;
        }
    }
    return false;
}

// Returns what the upper layer of the overlayfs file behind `handle`, whose status is `looked`,
// shows before crc opens the file for writing. The layer's file is taken for the overlay's only
// where it has the same size and times, which the overlay reports from it. Not the inode number:
// for a file copied up from the lower layer the overlay reports the lower file's, and with its
// xino option one of its own. Whether another process has it open (add mode only) is the
// kernel's word: a write lease on it is granted only while no other open file description of it
// exists but crc's own. The lease is given up at once, since crc's own open through the overlay
// opens the layer's file too, and would break it.
opened_file::upper_layer opened_file::look_at_upper_layer(int handle, const file_status& looked,
                                                          mode purpose)
{
    const unique_fd layer_file = open_upper_layer_file(handle, looked);
    if (!layer_file.valid()) {
        // Another process's lease on it: that process has it open.
        return errno == EWOULDBLOCK ? upper_layer::opened : upper_layer::unseen;
    }
    // The file looked at, asked again now that it is open: a write to it since shows here.
    const std::optional<file_status> found = file_status::of(layer_file.get());
    if (!found || !found->same_size_and_times(looked)) {
        return upper_layer::unseen;
    }
    if (written_by_standard_streams(*found)) {
        return upper_layer::written_by_output;
    }
    if (purpose != mode::add) {
        return upper_layer::unseen;
    }
    if (::fcntl(layer_file.get(), F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(layer_file.get(), F_SETLEASE, F_UNLCK);
        return upper_layer::unopened;
    }
    // EACCES: neither the file's owner nor CAP_LEASE; EINVAL: leases turned off.
    return errno == EAGAIN ? upper_layer::opened : upper_layer::unseen;
}

// Waits until a write to the file that is under way now has ended, and leaves the position at 0.
// File systems that hold the inode's lock over a write and over a search for data (ext4, btrfs,
// tmpfs) make the search wait. Such a write moved the file's times before the status taken at
// the open, so only this keeps its later bytes out of a read that starts now.
void opened_file::wait_for_write_under_way() const
{
    // Where the search is not supported, or finds no data, it has still waited; either way the
    // read starts at 0.
    ::lseek(fd_.get(), 0, SEEK_DATA);
    ::lseek(fd_.get(), 0, SEEK_SET);
}

// Drops the file's cached pages on FUSE and network file systems, so that the next read fetches
// what the file holds now: their cache can outlive a change made around this mount. Elsewhere
// the cache is the file, and it is left alone. Only advice, which clean pages follow; a page
// that another process maps stays.
void opened_file::forget_cached_content() const
{
    if (kind_ == file_system_kind::stacked_or_network) {
        ::posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
}

} // namespace crc_tool
