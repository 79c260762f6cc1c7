// The protected file: content followed by a two-byte trailer, the content's crc16, high byte
// first. The trailer is known only by its position at the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

// Appends the trailer for the `length` bytes of `content` (the whole current file behind `fd`,
// open for reading and writing), prints "crc=%04x\r\n", and returns exit_status::ok; on a failed
// append, cuts the file back to its size before and returns exit_status::write_failed.
int add_crc(int fd, const std::uint8_t* content, std::size_t length);

// Compares the trailer at the end of the `length` (at least 2) bytes of `content` with the crc16
// of the bytes before it, prints both, and returns exit_status::ok or exit_status::crc_mismatch.
int check_crc(const std::uint8_t* content, std::size_t length);
