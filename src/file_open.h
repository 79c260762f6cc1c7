// Opening the named file: regular files only, so that no device, FIFO or socket is ever opened.
#pragma once

#include <sys/types.h>

enum class open_outcome {
    opened,             // `fd` is open for reading and writing, `size` is the file's size
    open_failed,        // the name cannot be opened for reading and writing (a directory too)
    not_regular,        // a device, FIFO or socket, or a name that changed while it was opened
    status_unavailable, // the opened file's status could not be queried
};

// Opens the regular file `name` for reading and writing and takes its size; on any outcome but
// `opened`, nothing stays open.
open_outcome open_regular_file(const char* name, int& fd, off_t& size);
