#include "crc_trailer.h"

#include <cerrno>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

#include "crc16.h"
#include "exit_status.h"

namespace {

// Writes the one byte `value` at the descriptor's position, retrying when a signal interrupts.
bool write_byte(int fd, std::uint8_t value)
{
    for (;;) {
        const ssize_t written = ::write(fd, &value, 1);
        if (written == 1) {
            return true;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

} // namespace

int add_crc(int fd, const std::uint8_t* content, std::size_t length)
{
    const std::uint16_t crc = crc16(content, length);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        std::puts("file write error!\r");
        return exit_status::write_failed;
    }
    // Two single-byte writes, high byte first; if either fails, a half trailer must not stay
    // behind, or the next check would read the content's last byte as part of a trailer.
    if (!write_byte(fd, static_cast<std::uint8_t>(crc >> 8)) ||
        !write_byte(fd, static_cast<std::uint8_t>(crc & 0xFFu))) {
        while (::ftruncate(fd, end) != 0 && errno == EINTR) {
        }
        std::puts("file write error!\r");
        return exit_status::write_failed;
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
