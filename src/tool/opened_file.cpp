#include "opened_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "overlay_layer.h"
#include "signals_held.h"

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

// Returns whether a file of `size` bytes stays within the caller's file-size limit, so that a
// write is not cut short by it.
bool within_size_limit(off_t size)
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
           static_cast<rlim_t>(size) <= limit.rlim_cur;
}

// Takes both kinds of whole-file write lock without waiting, so that holders of either (flock,
// or fcntl and lockf) are honoured; false only when another process holds one. A file system
// without locks still gets its trailer: the checks around the write guard it.
bool lock_whole_file(int fd)
{
    if (restarted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK) {
        return false;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0 || (errno != EAGAIN && errno != EACCES);
}

// Makes what was written or cut durable; errors that network and FUSE file systems only report
// here would otherwise go unseen.
bool flush(int fd)
{
    return restarted([&] { return ::fdatasync(fd); }) == 0;
}

// Returns whether `a` and `b` are the same moment, to the nanosecond.
bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Returns the statx time `t` as a timespec.
timespec time_of(const statx_timestamp& t)
{
    return {static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

// Returns the time now on the clock that stamps files.
timespec wall_clock_now()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Returns whether the modification time `stamped` can be one that a write or cut begun at `began`
// gave the file: no earlier than two seconds before it (file systems keep times as coarse as two
// seconds, and the kernel stamps them from a clock that lags by a tick) and no later than now.
bool moved_by_write(const timespec& stamped, const timespec& began)
{
    const timespec now = wall_clock_now();
    const auto before = [](const timespec& a, const timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    };
    const timespec earliest{began.tv_sec - 2, began.tv_nsec};
    return !before(stamped, earliest) && !before(now, stamped);
}

// Returns whether `changed` is `earlier` with some of its set-user-ID and set-group-ID bits
// cleared, and nothing else: what a write or cut by an unprivileged caller does to a mode.
bool only_set_id_cleared(mode_t earlier, mode_t changed)
{
    constexpr mode_t set_id = S_ISUID | S_ISGID;
    return changed != earlier && (changed & ~set_id) == (earlier & ~set_id) &&
           (changed & ~earlier) == 0;
}

} // namespace

bool opened_file::status::same_file(const status& other) const
{
    return device == other.device && inode == other.inode;
}

bool opened_file::status::same_state(const status& other) const
{
    return same_file(other) && size == other.size && same_time(modified, other.modified) &&
           same_time(changed, other.changed);
}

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
    const std::optional<status> looked = status_of(handle.get(), "");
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
    const lease held = purpose != mode::add           ? lease::none
                       : upper == upper_layer::opened ? lease::busy
                                                      : take_write_lease(fd.get());
    const std::optional<status> at_open = status_of(fd.get(), "");
    // The handle's identity is asked again, not taken from the first look: opening an overlay's
    // file for writing copies it up, and where the overlay cannot keep the lower file's inode
    // number (a file hard-linked in the lower layer) the same file then reports another one.
    const std::optional<status> handle_now = status_of(handle.get(), "");
    if (!at_open || !handle_now) {
        return outcome::read_failed;
    }
    if (!S_ISREG(at_open->type_and_permissions) || nameless(*at_open, *kind, name) ||
        !at_open->same_file(*handle_now)) {
        return outcome::nothing_to_protect;
    }
    return opened_file(std::move(fd), name, *at_open, purpose, held, *kind);
}

or_outcome<std::size_t> opened_file::content_size() const
{
    if (at_open_.size < 2) {
        return outcome::nothing_to_protect;
    }
    // Another process has the file open: appending now would change it under that process.
    if (lease_ == lease::busy) {
        return outcome::write_failed;
    }
    if (static_cast<std::uint64_t>(at_open_.size) > std::numeric_limits<std::size_t>::max()) {
        return outcome::allocation_failed;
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
    const std::optional<status> now = status_now();
    return now && now->same_state(at_open_);
}

outcome opened_file::append(std::span<const std::uint8_t> content,
                            std::span<const std::uint8_t> trailer) const
{
    if (!ready_to_append(trailer.size())) {
        return outcome::write_failed;
    }
    const signals_held held;
    // A process that has begun to open the file waits for crc, but would then find it changed
    // under its feet: leave the file as it is instead.
    if (lease_ == lease::held && !lease_intact()) {
        return outcome::write_failed;
    }
    placed_bytes placed{at_open_.size, 0, trailer.data(), content.data(), wall_clock_now()};
    if (const std::optional<outcome> failed = write_at_end(trailer, placed)) {
        return *failed;
    }
    return confirm_after_write(content, placed);
}

// Returns the status of `path` (relative to `dir`, or `dir` itself when `path` is empty), as the
// file system reports it now: a network or FUSE file system is asked, not its cache.
std::optional<opened_file::status> opened_file::status_of(int dir, const char* path)
{
    struct statx found {};
    const int flags = AT_STATX_FORCE_SYNC | (*path == '\0' ? AT_EMPTY_PATH : 0);
    constexpr unsigned wanted =
        STATX_TYPE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
    if (::statx(dir, path, flags, wanted, &found) != 0) {
        return std::nullopt;
    }
    status found_status;
    found_status.type_and_permissions = found.stx_mode;
    found_status.links = found.stx_nlink;
    found_status.device = makedev(found.stx_dev_major, found.stx_dev_minor);
    found_status.inode = found.stx_ino;
    found_status.size = static_cast<off_t>(found.stx_size);
    found_status.modified = time_of(found.stx_mtime);
    found_status.changed = time_of(found.stx_ctime);
    return found_status;
}

// Returns whether no name leads to the file `found` describes, on a file system of `kind`, that
// crc was given as `name`: a memfd, or a deleted file reached through /proc. A FUSE server may
// leave the link count at 0 for a file that has names, and a network file system may report
// another machine's view, so there the count alone does not tell: the name given, with every
// symbolic link resolved (a link in /proc resolves to the path the file had), must not lead to
// the very file.
bool opened_file::nameless(const status& found, std::optional<file_system_kind> kind,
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
    const std::optional<status> named =
        resolved ? status_of(AT_FDCWD, resolved.get()) : std::nullopt;
    return !named || !named->same_file(found);
}

// Returns whether standard output or standard error is the file `found` describes, as in
// `crc -a FILE >> FILE`: whatever crc printed would go into the file, and their descriptor
// would count as another opener of it.
bool opened_file::written_by_standard_streams(const status& found)
{
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        struct statx stream_status {};
        if (::statx(stream, "", AT_EMPTY_PATH, STATX_INO, &stream_status) == 0 &&
            makedev(stream_status.stx_dev_major, stream_status.stx_dev_minor) == found.device &&
            stream_status.stx_ino == found.inode) {
            return true;
        }
    }
    return false;
}

// Returns what the upper layer of the overlayfs file behind `handle`, whose status is `looked`,
// shows before crc opens the file for writing. The layer's file is taken for the overlay's only
// where it has the same inode number, size and times, which the overlay reports from it. Whether
// another process has it open (add mode only) is the kernel's word: a write lease on it is
// granted only while no other open file description of it exists but crc's own. The lease is
// given up at once, since crc's own open through the overlay opens the layer's file too, and
// would break it.
opened_file::upper_layer opened_file::look_at_upper_layer(int handle, const status& looked,
                                                          mode purpose)
{
    const unique_fd layer_file = open_upper_layer_file(handle);
    if (!layer_file.valid()) {
        // Another process's lease on it: that process has it open.
        return errno == EWOULDBLOCK ? upper_layer::opened : upper_layer::unseen;
    }
    const std::optional<status> found = status_of(layer_file.get(), "");
    if (!found || found->inode != looked.inode || found->size != looked.size ||
        !same_time(found->modified, looked.modified) ||
        !same_time(found->changed, looked.changed)) {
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

// Returns the file's status now, past any cache; nothing when it cannot be had.
std::optional<opened_file::status> opened_file::status_now() const
{
    return status_of(fd_.get(), "");
}

// Takes a write lease on `fd`: granted only while no other open file description of the file
// exists, and from then on every other open of it waits until crc lets go. The kernel announces
// a break with SIGIO, which the run ignores; the lease's state is asked for instead.
opened_file::lease opened_file::take_write_lease(int fd)
{
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        return lease::held;
    }
    // EINVAL: NFS, some FUSE file systems, leases disabled; EACCES: neither the file's owner nor
    // CAP_LEASE. The checks made without a lease still apply there.
    return errno == EAGAIN ? lease::busy : lease::none;
}

// Returns whether the lease is still whole: no other process has started to open the file since.
bool opened_file::lease_intact() const
{
    // During a break the lease reports what it is being broken down to, no longer F_WRLCK.
    return ::fcntl(fd_.get(), F_GETLEASE) == F_WRLCK;
}

// Returns whether the lease has let no writer in: the kernel still lists it for crc's
// descriptor, broken or not. Without /proc, only a lease still whole counts.
bool opened_file::lease_kept_writers_out() const
{
    if (lease_intact()) {
        return true;
    }
    // A broken lease keeps the opener waiting until crc lets go, for as long as the kernel lists
    // it; once the break time has run out (crc stopped, or a flush that slow) the kernel removes
    // it and lets the opener in. A lease broken down to a read lease lets in readers only. The
    // record, not the setting, tells: the setting may have changed since, and the kernel's
    // arithmetic on it can wrap.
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
        const ssize_t got = restarted(
            [&] { return ::read(record.get(), text + held_over, sizeof text - 1 - held_over); });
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

// Returns whether a held lease covers every writer: false on stacked and network file systems,
// whose files can be written around the inode crc holds, and wherever no lease is held.
bool opened_file::lease_vouches() const
{
    return lease_ == lease::held && kind_ == file_system_kind::local;
}

// Returns whether the name crc was given still leads to this file.
bool opened_file::still_under_its_name() const
{
    const std::optional<status> named = status_of(AT_FDCWD, name_);
    return named && named->same_file(at_open_);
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

// Gives the file back, as far as the caller may, what crc's failed write and its cut changed,
// and nothing else. `before_cut` is the file as crc's write left it, `now` as its cut left it,
// `began` the clock when the write began. A mode or time that someone else set meanwhile (the
// owner's chmod or `touch -d`, which need no open and so pass any lease) is theirs, and only
// what crc's own calls then cleared or moved of it is put back. Only the file's owner, or a
// caller with CAP_FOWNER, may set either; for anyone else both calls fail, and the file keeps
// what the kernel left. The change time cannot be set by anyone.
void opened_file::restore_what_write_changed(const status& before_cut, const status& now,
                                             const timespec& began) const
{
    const mode_t found = at_open_.type_and_permissions & 07777;
    const mode_t set = before_cut.type_and_permissions & 07777;
    const mode_t left = now.type_and_permissions & 07777;
    // The set-ID bits crc's write and cut cleared, from the mode crc found or from one set since.
    if (only_set_id_cleared(found, left)) {
        ::fchmod(fd_.get(), found);
    } else if (only_set_id_cleared(set, left)) {
        ::fchmod(fd_.get(), set);
    }
    // A time that crc's own calls can have stamped was stamped by them: the time found before
    // the write, or the one set before the cut, goes back. Any other time was set after them.
    if (!moved_by_write(now.modified, began)) {
        return;
    }
    const timespec wanted =
        moved_by_write(before_cut.modified, began) ? at_open_.modified : before_cut.modified;
    if (!same_time(now.modified, wanted)) {
        const timespec times[2] = {{0, UTIME_OMIT}, wanted};
        ::futimens(fd_.get(), times);
    }
}

// Returns whether the file holds `bytes` at `offset`, as read now.
bool opened_file::holds(off_t offset, std::span<const std::uint8_t> bytes) const
{
    std::uint8_t found[64 * 1024];
    for (std::size_t done = 0; done < bytes.size();) {
        const std::span<std::uint8_t> piece(found, std::min(sizeof found, bytes.size() - done));
        if (!read_exactly(fd_.get(), piece, offset + static_cast<off_t>(done)) ||
            std::memcmp(piece.data(), bytes.data() + done, piece.size()) != 0) {
            return false;
        }
        done += piece.size();
    }
    return true;
}

// Returns whether the file ends with `run` exactly, holding the bytes crc wrote there.
bool opened_file::ends_with(const placed_bytes& run) const
{
    const std::optional<status> now = status_now();
    return now && now->size == run.offset + static_cast<off_t>(run.length) &&
           holds(run.offset, {run.bytes, run.length});
}

// Returns whether `length` bytes may be appended now: within the size limit, no other holder of a
// lock, the file unchanged and still under its name. Under a lease nobody else can hold the file
// open through this inode, let alone lock it.
bool opened_file::ready_to_append(std::size_t length) const
{
    return within_size_limit(at_open_.size + static_cast<off_t>(length)) &&
           (lease_ == lease::held || lock_whole_file(fd_.get())) && unchanged_since_open() &&
           still_under_its_name();
}

// Writes `bytes` at the file's end, recording in `placed` how many of them were written; nothing
// once all of them were, or else the outcome the run ends with.
std::optional<outcome> opened_file::write_at_end(std::span<const std::uint8_t> bytes,
                                                 placed_bytes& placed) const
{
    while (placed.length < bytes.size()) {
        const ssize_t written = restarted([&] {
            return ::write(fd_.get(), bytes.data() + placed.length, bytes.size() - placed.length);
        });
        if (written <= 0) {
            return settle_failure(placed);
        }
        // Recorded where they were meant to land. Where another writer appended first, they
        // follow its bytes instead, and the file is longer than the run: every later step,
        // the confirmation and a cut alike, asks first whether the file ends with the run at
        // its place, and finds that it does not.
        placed.length += static_cast<std::size_t>(written);
    }
    return std::nullopt;
}

// Returns outcome::added once the bytes in `placed` are durable, the name still leads to the
// file, and the file is `content` followed by them as far as can be told; else what the failure
// leaves.
outcome opened_file::confirm_after_write(std::span<const std::uint8_t> content,
                                         const placed_bytes& placed) const
{
    // Where a lease cannot vouch for every writer, the file as its file system reports it right
    // after crc's write is what it must still be at the end.
    const bool vouched = lease_vouches();
    const std::optional<status> after_write = vouched ? std::nullopt : status_now();
    // Durable, and still under the name crc was given (not in a file renamed away meanwhile).
    if (!flush(fd_.get()) || !still_under_its_name()) {
        return settle_failure(placed);
    }
    const auto unchanged_since_write = [&] {
        const std::optional<status> now = status_now();
        return after_write && now && after_write->same_state(*now);
    };
    // Still the file's last bytes. A lease that ran out meanwhile let another process in, unseen:
    // its bytes may have changed the content under the trailer. Where the lease does not vouch,
    // another writer may have come in around it, and only the bytes themselves, read back past
    // any cache, show a write that landed between crc's last look and its own (the status after
    // it shows crc's write alone) or one through an overlay's mapping to a page it had already
    // dirtied (no fault, so no new time). The status is asked last, so that a write over bytes
    // already read back shows in the times.
    forget_cached_content();
    const bool as_written = ends_with(placed) &&
                            (lease_ != lease::held || lease_kept_writers_out()) &&
                            (vouched || (holds(0, content) && unchanged_since_write()));
    return as_written ? outcome::added : outcome::left_behind;
}

// Settles a failed append: the bytes in `placed` are cut back, and the file's mode and time given
// back, only while nobody else can be writing. A lease that ran out while crc was held up let
// another writer in, whether or not any of crc's bytes landed: the file is then that writer's.
outcome opened_file::settle_failure(const placed_bytes& placed) const
{
    return lease_ == lease::held && !lease_kept_writers_out() ? outcome::left_behind
                                                              : take_back(placed);
}

// Removes `placed` from the file's end, only while the file still ends with it, and gives the
// file back its mode and time unless another writer changed it: write_failed when the file is
// as it was, left_behind when it may not be. Without a lease, the look and the cut are two steps
// that another writer's append can fall between, so a cut is only made where no other writer
// has been seen at all.
outcome opened_file::take_back(const placed_bytes& placed) const
{
    const std::optional<status> before_cut = status_now();
    if (placed.length > 0 && !ends_with(placed)) {
        return outcome::left_behind;
    }
    const bool cut =
        placed.length == 0 ||
        (restarted([&] { return ::ftruncate(fd_.get(), placed.offset); }) == 0 && flush(fd_.get()));
    // Even a write that wrote nothing may have cleared set-user-ID and moved the time. Where the
    // lease does not vouch now, another writer may have changed the file meanwhile: its time is
    // the one a build tool must see, so the time is restored only over the very content crc
    // summed. The lease is asked again: it may have run out since the write.
    const std::optional<status> now = status_now();
    const bool vouched = lease_vouches() && lease_kept_writers_out();
    if (before_cut && now &&
        (vouched || (now->size == placed.offset &&
                     holds(0, {placed.content, static_cast<std::size_t>(placed.offset)})))) {
        restore_what_write_changed(*before_cut, *now, placed.began);
    }
    return cut ? outcome::write_failed : outcome::left_behind;
}
