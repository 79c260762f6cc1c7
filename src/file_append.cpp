#include "file_append.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A run of crc's own bytes in the file.
struct placed_bytes {
    off_t offset;
    std::size_t length;
    const std::uint8_t* bytes; // what crc wrote there
};

// Takes the file's lock without waiting; false only when another process holds it. A file
// system without locks still gets its trailer: the checks below guard it.
bool lock_file(int fd)
{
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result == 0 || errno != EWOULDBLOCK;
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

bool same_time(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Returns whether the file still has the size it had when opened, with the same modification
// and change times (so not rewritten in place), and is still the one its name leads to. Times are as fine as the file system keeps them: a rewrite within the same tick of a coarse
// clock goes unseen.
bool unchanged_since_open(const opened_file& file)
{
    struct stat now {};
    return ::fstat(file.fd, &now) == 0 && now.st_size == file.status.st_size &&
           same_time(now.st_mtim, file.status.st_mtim) &&
           same_time(now.st_ctim, file.status.st_ctim) && name_leads_to(file);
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
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_size != run.offset + static_cast<off_t>(run.length)) {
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

// Removes `run` from the file's end, only while the file still ends with it: bytes that another
// writer put after it, or over it, are never cut.
append_outcome take_back(int fd, const placed_bytes& run)
{
    if (run.length == 0) {
        return append_outcome::taken_back;
    }
    if (!ends_with(fd, run)) {
        return append_outcome::left_behind;
    }
    int result = 0;
    while ((result = ::ftruncate(fd, run.offset)) != 0 && errno == EINTR) {
    }
    return result == 0 && flush(fd) ? append_outcome::taken_back : append_outcome::left_behind;
}

} // namespace

append_outcome append_at_end(const opened_file& file, const std::uint8_t* bytes, std::size_t count)
{
    const int fd = file.fd;
    if (!lock_file(fd) || !unchanged_since_open(file) || !set_append_mode(fd)) {
        return append_outcome::not_written;
    }
    placed_bytes placed{file.status.st_size, 0, bytes};
    while (placed.length < count) {
        const ssize_t written = ::write(fd, bytes + placed.length, count - placed.length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return take_back(fd, placed);
        }
        // With O_APPEND, the position after a write is where that write ended.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end < 0) {
            // Where these bytes went is unknown, so none of crc's bytes can safely be cut.
            return append_outcome::left_behind;
        }
        const placed_bytes piece{end - written, static_cast<std::size_t>(written),
                                 bytes + placed.length};
        if (piece.offset != placed.offset + static_cast<off_t>(placed.length)) {
            // Another writer appended first: these bytes follow its bytes and protect nothing.
            return take_back(fd, piece) == append_outcome::taken_back ? take_back(fd, placed)
                                                                      : append_outcome::left_behind;
        }
        placed.length += piece.length;
    }
    // Durable, still under the name crc was given (not in a file renamed away meanwhile), and
    // still the file's last bytes: only then is the append a success.
    if (!flush(fd) || !name_leads_to(file)) {
        return take_back(fd, placed);
    }
    return ends_with(fd, placed) ? append_outcome::appended : append_outcome::left_behind;
}
