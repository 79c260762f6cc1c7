// Appending to a file that other processes may be writing too: crc's bytes go only to the file's
// end, never over another writer's bytes, count only right after the content that was read, and
// are taken back only while they still end the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_open.h"

enum class append_outcome {
    appended,    // the bytes follow the content the file had when opened, end it, and are flushed
    not_written, // nothing was written: the file is locked, or changed or renamed since it was opened
    taken_back,  // written, then removed again after a failure: the file is as others left it
    left_behind, // written, and some of them stay in the file after a failure
};

// Appends the `count` bytes at `bytes` to `file` right after the content it had when opened,
// under an exclusive lock, makes them durable, and then makes sure the name still leads to the
// file.
append_outcome append_at_end(const opened_file& file, const std::uint8_t* bytes, std::size_t count);
