// The file crc works on: opened only when it is a regular file on storage, and held with what
// it looked like then, so that any change since can be told.
#pragma once

#include <optional>
#include <sys/stat.h>
#include <utility>

#include "outcome.h"
#include "unique_fd.h"

// How a file is opened: add mode wants the file to itself while it appends.
enum class holding { shared, alone };

// The write lease a file is held with.
enum class lease {
    held, // no other process can open the file while crc holds it
    busy, // another process has the file open, so no lease could be had
    none, // not asked for, or not to be had on this file system or for this caller
};

class opened_file {
public:
    // Opens the regular file `name` for reading and writing into `file` and takes its status;
    // with holding::alone, asks for a write lease first. Returns nothing when opened, or the
    // outcome that ends the run, with nothing left open.
    static std::optional<outcome> open(const char* name, holding wanted,
                                       std::optional<opened_file>& file);

    int fd() const
    {
        return fd_.get();
    }
    // The size the file had when opened: the length of its content.
    off_t size() const
    {
        return status_.st_size;
    }
    lease lease_state() const
    {
        return lease_;
    }

    // Returns whether the lease is still whole: no other process has started to open the file
    // since, and the kernel has not withdrawn the lease after its break time.
    bool lease_intact() const;

    // Returns whether the file still has the size, modification time and change time it had
    // when opened and still lives under its name. Times are as fine as the file system keeps
    // them: without a lease, a rewrite within one tick of a coarse clock goes unseen.
    bool unchanged_since_open() const;

    // Returns whether the name crc was given still leads to this file.
    bool still_under_its_name() const;

private:
    opened_file(unique_fd fd, const char* name, const struct stat& status, lease held)
        : fd_(std::move(fd)), name_(name), status_(status), lease_(held)
    {
    }

    unique_fd fd_;       // open for reading and writing; closing it gives up the lease
    const char* name_;   // as given on the command line
    struct stat status_; // size, identity and times, taken once the file is crc's
    lease lease_;
};
