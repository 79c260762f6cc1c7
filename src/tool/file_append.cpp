#include "file_append.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crc16/crc16.h"
#include "descriptor.h"
#include "kernel_calls.h"
#include "opened_file.h"
#include "signals_held.h"

namespace crc_tool {

namespace {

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

file_append::file_append(opened_file& file, std::uint16_t content_crc,
                         std::span<const std::uint8_t> trailer)
    : file_(file), content_crc_(content_crc), trailer_(trailer), end_(file.at_open_.size)
{
}

outcome file_append::run()
{
    if (!ready()) {
        return outcome::write_failed;
    }
    // From here until the outcome, a signal waits: none falls between a write and its take-back.
    const signals_held held;
    // A process that has begun to open the file waits for crc, but would then find it changed
    // under its feet: leave the file as it is instead.
    if (file_.lease_.broken()) {
        return outcome::write_failed;
    }
    if (!write_at_end()) {
        return settle_failure();
    }
    note_status_after_write();
    if (!flush()) {
        return settle_failure();
    }
    if (!still_under_its_name()) {
        return settle_failure();
    }
    return confirm();
}

// Returns whether the trailer may be appended now: within the size limit, no other holder of a
// lock, the file unchanged since the open and still under its name.
bool file_append::ready() const
{
    if (!within_size_limit(end_ + static_cast<off_t>(trailer_.size()))) {
        return false;
    }
    // Under a lease nobody else can hold the file open through this inode, let alone lock it.
    if (!file_.lease_.held() && !lock_whole_file(descriptor())) {
        return false;
    }
    // Looked at once the locks are held, so that a change made before them shows.
    if (!file_.unchanged_since_open()) {
        return false;
    }
    return still_under_its_name();
}

// Writes the trailer at the file's end, counting in placed_ the bytes written; true once all of
// them are.
bool file_append::write_at_end()
{
    began_ = wall_clock_now();
    while (placed_ < trailer_.size()) {
        const ssize_t written = restarted([&] {
            return ::write(descriptor(), trailer_.data() + placed_, trailer_.size() - placed_);
        });
        if (written <= 0) {
            return false;
        }
        // Counted as landed where they were meant to. Where another writer appended first, they
        // follow its bytes instead, and the file is longer than content and trailer: every later
        // step, the confirmation and a cut alike, asks first whether the file ends with them at
        // their place, and finds that it does not.
        placed_ += static_cast<std::size_t>(written);
    }
    return true;
}

// Where the lease cannot vouch for every writer, notes the file as its file system reports it
// right after crc's write: what it must still be at the end.
void file_append::note_status_after_write()
{
    if (!vouched()) {
        after_write_ = file_status::of(descriptor());
    }
}

// Makes what was written or cut durable; true when it is. Errors that network and FUSE file
// systems only report here would otherwise go unseen.
bool file_append::flush() const
{
    return restarted([&] { return ::fdatasync(descriptor()); }) == 0;
}

// Returns whether the name crc was given still leads to the file (not to one renamed over it).
bool file_append::still_under_its_name() const
{
    const std::optional<file_status> named = file_status::of_path(file_.name_);
    return named && named->same_file(file_.at_open_);
}

// Returns outcome::added once the file is, as far as can be told, the content followed by the
// whole trailer; else outcome::left_behind.
outcome file_append::confirm() const
{
    file_.forget_cached_content();
    if (!reads_placed_at_end()) {
        return outcome::left_behind;
    }
    // A lease that ran out meanwhile let another process in, unseen: its bytes may have changed
    // the content under the trailer.
    if (file_.lease_.let_a_writer_in()) {
        return outcome::left_behind;
    }
    if (vouched()) {
        return outcome::added;
    }
    // Another writer may have come in around the lease. Only the bytes themselves, read back
    // past any cache, show a write that landed between crc's last look and its own (the status
    // after it shows crc's write alone) or one through an overlay's mapping to a page it had
    // already dirtied (no fault, so no new time). The content is read back first and the status
    // asked after it, so that a write over bytes already read back shows in the times.
    if (!content_reads_back()) {
        return outcome::left_behind;
    }
    if (!unchanged_since_write()) {
        return outcome::left_behind;
    }
    return outcome::added;
}

// Settles a failed append: crc's bytes are taken back and the file's mode and time restored,
// only while nobody else can be writing. Returns outcome::write_failed when the file is as it
// was, outcome::left_behind when it may not be.
outcome file_append::settle_failure() const
{
    // A lease that ran out while crc was held up let another writer in, whether or not any of
    // crc's bytes landed: the file is then that writer's.
    if (file_.lease_.let_a_writer_in()) {
        return outcome::left_behind;
    }
    const std::optional<file_status> before_cut = file_status::of(descriptor());
    // Without a lease, this look and the cut are two steps that another writer's append can fall
    // between, so a cut is only made where no other writer has been seen at all.
    if (placed_ > 0 && !reads_placed_at_end()) {
        return outcome::left_behind;
    }
    const bool taken_back = take_back();
    restore_unless_rewritten(before_cut);
    return taken_back ? outcome::write_failed : outcome::left_behind;
}

// Cuts the bytes crc placed from the file's end and makes the cut durable; true when nothing of
// crc's is left in the file.
bool file_append::take_back() const
{
    if (placed_ == 0) {
        return true;
    }
    return restarted([&] { return ::ftruncate(descriptor(), end_); }) == 0 && flush();
}

// Gives the file back what crc's failed write and its cut changed, where nobody else may have
// changed it: even a write that wrote nothing may have cleared set-user-ID and moved the time.
// Where the lease does not vouch now (asked again: it may have run out since the write), another
// writer may have changed the file meanwhile, and its time is the one a build tool must see, so
// only the very content crc summed is given back anything. `before_cut` is the file as crc's
// write left it.
void file_append::restore_unless_rewritten(const std::optional<file_status>& before_cut) const
{
    const std::optional<file_status> now = file_status::of(descriptor());
    const bool vouched_still = vouched() && !file_.lease_.let_a_writer_in();
    if (!before_cut || !now) {
        return;
    }
    if (!vouched_still && !(now->size == end_ && content_reads_back())) {
        return;
    }
    restore_what_write_changed(*before_cut, *now);
}

// Gives the file back, as far as the caller may, what crc's write and cut changed, and nothing
// else; `now` is the file as the cut left it. A mode or time that someone else set meanwhile
// (the owner's chmod or `touch -d`, which need no open and so pass any lease) is theirs, and only
// what crc's own calls then cleared or moved of it is put back. Only the file's owner, or a
// caller with CAP_FOWNER, may set either; for anyone else both calls fail, and the file keeps
// what the kernel left. The change time cannot be set by anyone.
void file_append::restore_what_write_changed(const file_status& before_cut,
                                             const file_status& now) const
{
    const file_status& at_open = file_.at_open_;
    const mode_t found = at_open.type_and_permissions & 07777;
    const mode_t set = before_cut.type_and_permissions & 07777;
    const mode_t left = now.type_and_permissions & 07777;
    // The set-ID bits crc's write and cut cleared, from the mode crc found or from one set since.
    if (only_set_id_cleared(found, left)) {
        ::fchmod(descriptor(), found);
    } else if (only_set_id_cleared(set, left)) {
        ::fchmod(descriptor(), set);
    }
    // A time that crc's own calls can have stamped was stamped by them: the time found before
    // the write, or the one set before the cut, goes back. Any other time was set after them.
    if (!moved_by_write(now.modified, began_)) {
        return;
    }
    const timespec wanted =
        moved_by_write(before_cut.modified, began_) ? at_open.modified : before_cut.modified;
    if (!same_time(now.modified, wanted)) {
        const timespec times[2] = {{0, UTIME_OMIT}, wanted};
        ::futimens(descriptor(), times);
    }
}

// Returns whether a held lease covers every writer: false on stacked and network file systems,
// whose files can be written around the inode crc holds, and wherever no lease is held.
bool file_append::vouched() const
{
    return file_.lease_.held() && file_.kind_ == file_system_kind::local;
}

// Returns whether reading the file now at `offset` gives `bytes`.
bool file_append::reads_back(off_t offset, std::span<const std::uint8_t> bytes) const
{
    std::uint8_t found[64 * 1024];
    for (std::size_t done = 0; done < bytes.size();) {
        const std::span<std::uint8_t> piece(found, std::min(sizeof found, bytes.size() - done));
        if (!read_exactly(descriptor(), piece, offset + static_cast<off_t>(done)) ||
            std::memcmp(piece.data(), bytes.data() + done, piece.size()) != 0) {
            return false;
        }
        done += piece.size();
    }
    return true;
}

// Returns whether the file's first end_ bytes, read now past any cache, have the crc16 that crc
// summed. The CRC, not a copy: crc keeps no buffer of the content while it writes, and a trailer
// that matches what the file now holds is what a check asks of it.
bool file_append::content_reads_back() const
{
    file_.forget_cached_content();
    std::uint8_t found[64 * 1024];
    crc::crc16_state state;
    for (off_t done = 0; done < end_;) {
        const off_t left = end_ - done;
        const std::size_t want =
            left < static_cast<off_t>(sizeof found) ? static_cast<std::size_t>(left) : sizeof found;
        const std::span<std::uint8_t> piece(found, want);
        if (!read_exactly(descriptor(), piece, done)) {
            return false;
        }
        state = crc::crc16_update(state, piece);
        done += static_cast<off_t>(piece.size());
    }
    return crc::crc16_final(state) == content_crc_;
}

// Returns whether the file, read now, ends with exactly the trailer's bytes that crc placed.
bool file_append::reads_placed_at_end() const
{
    const std::optional<file_status> now = file_status::of(descriptor());
    if (!now || now->size != end_ + static_cast<off_t>(placed_)) {
        return false;
    }
    return reads_back(end_, trailer_.first(placed_));
}

// Returns whether the file's status, asked now, is still the one noted right after the write.
bool file_append::unchanged_since_write() const
{
    const std::optional<file_status> now = file_status::of(descriptor());
    return after_write_ && now && after_write_->same_state(*now);
}

// Returns the opened file's descriptor, which every call of the append is made on.
int file_append::descriptor() const
{
    return file_.fd_.get();
}

} // namespace crc_tool
