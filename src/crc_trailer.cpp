#include "crc_trailer.h"

#include <cerrno>
#include <cstdio>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include "crc16.h"
#include "exit_status.h"

namespace {

// Writes the `count` bytes at `bytes` at the descriptor's position, continuing after a short or
// interrupted write; returns false on any other failure.
bool write_all(int fd, const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Takes the file's lock without waiting; false only when another process holds it. A file
// system without locks still gets its trailer: the check on the file's end below guards it.
bool lock_file(int fd)
{
    int result = 0;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    return result == 0 || errno != EWOULDBLOCK;
}

// Makes the appended bytes and the new size durable; errors that network and FUSE file systems
// only report here would otherwise go unseen.
bool flush(int fd)
{
    int result = 0;
    while ((result = ::fdatasync(fd)) != 0 && errno == EINTR) {
    }
    return result == 0;
}

int report_write_failure()
{
    std::puts("file write error!\r");
    return exit_status::write_failed;
}

} // namespace

int add_crc(int fd, const std::uint8_t* content, std::size_t length)
{
    const std::uint16_t crc = crc16(content, length);
    // The trailer belongs right after the bytes just summed. If the file grew or shrank since
    // they were read (another writer, or another crc -a that appended first), it would land
    // elsewhere and protect nothing, so nothing is written.
    if (!lock_file(fd)) {
        return report_write_failure();
    }
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0 || static_cast<std::uint64_t>(end) != length) {
        return report_write_failure();
    }
    // One write for both bytes, high byte first, so that no signal can fall between them; if
    // any part fails, the file is cut back, or the next check would read the content's last
    // byte as part of a trailer.
    const std::uint8_t trailer[2] = {static_cast<std::uint8_t>(crc >> 8),
                                     static_cast<std::uint8_t>(crc & 0xFFu)};
    if (!write_all(fd, trailer, sizeof trailer) || !flush(fd)) {
        while (::ftruncate(fd, end) != 0 && errno == EINTR) {
        }
        return report_write_failure();
    }
    std::printf("crc=%04x\r\n", static_cast<unsigned>(crc));
    return exit_status::ok;
}

int check_crc(const std::uint8_t* content, std::size_t length)
{
    const std::size_t content_length = length - 2;
    const std::uint16_t computed = crc16(content, content_length);
    const auto stored =
        static_cast<std::uint16_t>(content[content_length] << 8 | content[content_length + 1]);
    std::printf("crc=%04x,crc_file=%04x\r\n", static_cast<unsigned>(computed),
                static_cast<unsigned>(stored));
    return computed == stored ? exit_status::ok : exit_status::crc_mismatch;
}
