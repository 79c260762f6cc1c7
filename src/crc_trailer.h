// The protected file: content followed by a two-byte trailer, the content's crc16, high byte
// first. The trailer is known only by its position at the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

// Appends the trailer for the `length` bytes of `content` (the whole current file behind `fd`,
// open for reading and writing), makes it durable, prints "crc=%04x\r\n", and returns
// exit_status::ok. Returns exit_status::write_failed with nothing appended when another process
// holds the file's lock or the file no longer ends after `length` bytes, and with the file cut
// back to `length` bytes when writing or flushing the trailer fails.
int add_crc(int fd, const std::uint8_t* content, std::size_t length);

// Compares the trailer at the end of the `length` (at least 2) bytes of `content` with the crc16
// of the bytes before it, prints both, and returns exit_status::ok or exit_status::crc_mismatch.
int check_crc(const std::uint8_t* content, std::size_t length);
