// The protected file: content followed by a two-byte trailer, the content's crc16, high byte
// first. The trailer is known only by its position at the end of the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_open.h"

// Appends the trailer for the `length` bytes of `content` (the whole of `file` as it was opened),
// makes it durable, prints "crc=%04x\r\n", and returns exit_status::ok. Returns
// exit_status::write_failed when the file is as it was (or as another writer left it) with no
// trailer, and exit_status::left_changed when bytes of a failed trailer stay in it.
int add_crc(const opened_file& file, const std::uint8_t* content, std::size_t length);

// Compares the trailer at the end of the `length` (at least 2) bytes of `content` with the crc16
// of the bytes before it, prints both, and returns exit_status::ok or exit_status::crc_mismatch.
int check_crc(const std::uint8_t* content, std::size_t length);
