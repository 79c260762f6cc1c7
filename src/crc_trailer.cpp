/*
 * Computes a CRC over content already in memory, then either appends it to the file or compares it
 * with the last two bytes. Both paths print the CRC and return an exit status, but only add_crc
 * touches the file.
 */
#include "crc_trailer.h"

#include <cstdio>

#include "crc16/crc16.h"
#include "exit_status.h"
#include "file_append.h"

int add_crc(const opened_file& file, const std::uint8_t* content, std::size_t length)
{
    const std::uint16_t crc = crc::crc16(content, length);
    // Both bytes in one write, high byte first, so that no signal can fall between them.
    const std::uint8_t trailer[2] = {static_cast<std::uint8_t>(crc >> 8),
                                     static_cast<std::uint8_t>(crc & 0xFFu)};
    switch (append_at_end(file, trailer, sizeof trailer)) {
    case append_outcome::appended:
        std::printf("crc=%04x\r\n", static_cast<unsigned>(crc));
        return exit_status::ok;
    case append_outcome::not_written:
    // Neither outcome leaves a trailer behind, so both share the write error below.
    case append_outcome::taken_back: break;
    case append_outcome::left_behind:
        std::puts("file restore error!\r");
        return exit_status::left_changed;
    }
    std::puts("file write error!\r");
    return exit_status::write_failed;
}

int check_crc(const std::uint8_t* content, std::size_t length)
{
    // A length of 10 puts the trailer at indexes 8 and 9; a length below 2 would wrap around.
    const std::size_t content_length = length - 2;
    const std::uint16_t computed = crc::crc16(content, content_length);
    // Bytes 0x12 and 0xAB give 0x12AB.
    const auto stored =
        static_cast<std::uint16_t>(content[content_length] << 8 | content[content_length + 1]);
    std::printf("crc=%04x,crc_file=%04x\r\n", static_cast<unsigned>(computed),
                static_cast<unsigned>(stored));
    return computed == stored ? exit_status::ok : exit_status::crc_mismatch;
}
