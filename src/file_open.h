// Opening the named file: regular files only, so that no device, FIFO or socket is ever opened.
#pragma once

#include <sys/stat.h>

// The file crc works on, with what it looked like when opened: enough to tell later whether the
// file has been written since, or whether its name now leads elsewhere.
struct opened_file {
    int fd = -1;               // open for reading and writing
    const char* name = nullptr; // as given on the command line
    struct stat status {};     // size, identity and times, taken right after the open
};

enum class open_outcome {
    opened,             // `file` is open and its status taken
    open_failed,        // the name cannot be opened for reading and writing (a directory too)
    not_regular,        // a device, FIFO or socket, or a name that changed while it was opened
    status_unavailable, // the file's status could not be queried
};

// Opens the regular file `name` for reading and writing and takes its status into `file`; on any
// outcome but `opened`, nothing stays open.
open_outcome open_regular_file(const char* name, opened_file& file);

// Returns whether `file.name` still leads to the file that `file` holds open.
bool name_leads_to(const opened_file& file);
