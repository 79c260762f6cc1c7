// The protected file: content followed by a two-byte trailer, the content's crc16, high byte
// first. The trailer is known only by its position at the end of the file.
#pragma once

#include <cstdint>
#include <span>

#include "content_buffer.h"
#include "opened_file.h"
#include "outcome.h"

namespace crc_tool {

// Appends the trailer for `content`, the whole of `file` as it was opened, and releases the
// buffer before the write: outcome::added with the CRC, or what the append (file_append)
// reports when the trailer cannot be made to stand.
report add_crc(opened_file& file, content_buffer& content);

// Compares the trailer at the end of `content` (the whole of `file`, at least 2 bytes) with the
// crc16 of the bytes before it: outcome::matched or outcome::mismatched, with both values; or
// outcome::read_failed when the file changed while it was read.
report check_crc(const opened_file& file, std::span<const std::uint8_t> content);

} // namespace crc_tool
