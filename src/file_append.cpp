#include "file_append.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include "signals_held.h"

namespace {

// A run of crc's own bytes in the file.
struct placed_bytes {
    off_t offset;
    std::size_t length;
    const std::uint8_t* bytes; // what crc wrote there
};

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
// without locks still gets its trailer: the checks below guard it.
bool lock_file(int fd)
{
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0 && errno == EWOULDBLOCK) {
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
    int result = 0;
    while ((result = ::fdatasync(fd)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

// From here on every write goes to the end of the file as it is at that moment, in the same
// step, so it can never land on bytes another writer appended after crc looked.
bool set_append_mode(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_APPEND) == 0;
}

// Returns whether the file ends with `run` exactly, holding the bytes crc wrote there.
bool ends_with(int fd, const placed_bytes& run)
{
    const std::optional<file_status> now = status_now(fd);
    if (!now || now->size != run.offset + static_cast<off_t>(run.length)) {
        return false;
    }
    std::uint8_t found[64];
    for (std::size_t done = 0; done < run.length;) {
        const std::size_t want = std::min(sizeof found, run.length - done);
        const ssize_t got = ::pread(fd, found, want, run.offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || std::memcmp(found, run.bytes + done, static_cast<std::size_t>(got)) != 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Returns whether the file still starts with `content`, as read now.
bool starts_with(int fd, std::span<const std::uint8_t> content)
{
    std::uint8_t found[64 * 1024];
    for (std::size_t done = 0; done < content.size();) {
        const std::size_t want = std::min(sizeof found, content.size() - done);
        const ssize_t got = ::pread(fd, found, want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 ||
            std::memcmp(found, content.data() + done, static_cast<std::size_t>(got)) != 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Removes `run` from the file's end, only while the file still ends with it, and gives the file
// back the mode and time it had. Without a lease, the look and the cut are two steps that
// another writer's append can fall between, so a cut is only made where no other writer has
// been seen at all.
append_outcome take_back(const opened_file& file, const placed_bytes& run)
{
    const int fd = file.fd();
    if (run.length > 0 && !ends_with(fd, run)) {
        return append_outcome::left_behind;
    }
    int result = 0;
    while (run.length > 0 && (result = ::ftruncate(fd, run.offset)) != 0 && errno == EINTR) {
    }
    // Even a write that wrote nothing may have cleared set-user-ID and moved the time.
    file.restore_mode_and_time();
    return result == 0 && (run.length == 0 || flush(fd)) ? append_outcome::taken_back
                                                         : append_outcome::left_behind;
}

} // namespace

append_outcome append_at_end(const opened_file& file, std::span<const std::uint8_t> content,
                             std::span<const std::uint8_t> bytes)
{
    const int fd = file.fd();
    const bool leased = file.lease_state() == lease::held;
    // Under a lease nobody else can hold the file open through this inode, let alone lock it.
    if (!within_size_limit(file.size() + static_cast<off_t>(bytes.size())) ||
        (!leased && !lock_file(fd)) || !file.unchanged_since_open() ||
        !file.still_under_its_name() || !set_append_mode(fd)) {
        return append_outcome::not_written;
    }
    const signals_held held;
    // A process that has begun to open the file waits for crc, but would then find it changed
    // under its feet: leave the file as it is instead.
    if (leased && !file.lease_intact()) {
        return append_outcome::not_written;
    }
    // Where crc's bytes went wrong, they are cut back only while nobody else can be writing.
    const auto settle_failure = [&](const placed_bytes& placed) {
        return placed.length > 0 && leased && !file.lease_kept_writers_out()
                   ? append_outcome::left_behind
                   : take_back(file, placed);
    };
    placed_bytes placed{file.size(), 0, bytes.data()};
    while (placed.length < bytes.size()) {
        const ssize_t written =
            ::write(fd, bytes.data() + placed.length, bytes.size() - placed.length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return settle_failure(placed);
        }
        // With O_APPEND, the position after a write is where that write ended.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end < 0) {
            // Where these bytes went is unknown, so none of crc's bytes can safely be cut.
            return append_outcome::left_behind;
        }
        if (end - written != placed.offset + static_cast<off_t>(placed.length)) {
            // Another writer appended first: these bytes follow its bytes and protect nothing,
            // and a cut could take whatever it writes next.
            return append_outcome::left_behind;
        }
        placed.length += static_cast<std::size_t>(written);
    }
    // Where a lease cannot vouch for every writer, the file as its file system reports it right
    // after crc's write is what it must still be at the end.
    const bool vouched = file.lease_vouches();
    const std::optional<file_status> after_write = vouched ? std::nullopt : status_now(fd);
    // Durable, still under the name crc was given (not in a file renamed away meanwhile), and
    // still the file's last bytes: only then is the append a success.
    if (!flush(fd) || !file.still_under_its_name()) {
        return settle_failure(placed);
    }
    // A lease that ran out meanwhile let another process in, unseen: its bytes may have changed
    // the content under the trailer. Where the lease does not vouch, another writer may have
    // come in around it.
    if (!ends_with(fd, placed) || (leased && !file.lease_kept_writers_out())) {
        return append_outcome::left_behind;
    }
    if (!vouched) {
        const std::optional<file_status> now = status_now(fd);
        if (!after_write || !now || !same_state(*after_write, *now)) {
            return append_outcome::left_behind;
        }
    }
    // Where no lease keeps every writer out, only the bytes themselves, read back past any cache,
    // show a write that landed between crc's last look and its own (the status after it shows
    // crc's write alone), or one through an overlay's mapping to a page it had already dirtied
    // (no fault, so no new time).
    if (!vouched) {
        file.forget_cached_content();
        if (!starts_with(fd, content) || !ends_with(fd, placed)) {
            return append_outcome::left_behind;
        }
    }
    return append_outcome::appended;
}
