// Appending crc's bytes to the file it opened. With a write lease on a local file system nobody
// else can touch the file meanwhile; where the lease does not reach every writer (overlayfs,
// FUSE, network file systems) or none is held, the file's status is confirmed past any cache
// before it counts. Either way crc's bytes go only to the file's end, never over another
// writer's bytes that the kernel knows of, count only right after the content that was read, and
// are taken back only while nobody else has been seen writing.
#pragma once

#include <cstdint>
#include <span>

#include "opened_file.h"

enum class append_outcome {
    appended,    // the bytes follow the content the file had when opened, end it, and are flushed
    not_written, // nothing was written: the file is locked, over the size limit, changed, renamed
                 // or about to be opened by another process
    taken_back,  // written, then removed again after a failure: the file is as it was
    left_behind, // written, and some of them may stay in the file, or the file cannot be vouched
                 // for: another writer may have changed it
};

// Appends `bytes` to `file` right after `content`, what it held when opened, makes them durable,
// and then makes sure the name still leads to the file and the file ends in them. Every signal
// that can be held is held from the write until the outcome is settled.
append_outcome append_at_end(const opened_file& file, std::span<const std::uint8_t> content,
                             std::span<const std::uint8_t> bytes);
