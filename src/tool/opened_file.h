// The file crc works on: its opening, its refusals and its reading. It is opened only when it is
// a regular file on storage that has a name, and held with what it looked like then (its
// file_status), so that any change since can be told. In add mode it holds a write_lease where
// one can be had, and its descriptor appends, so that crc's bytes go only to the file's end; the
// append itself is file_append's. These four types alone call the kernel on the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <sys/types.h>
#include <utility>

#include "descriptor.h"
#include "file_status.h"
#include "file_system_kind.h"
#include "outcome.h"
#include "write_lease.h"

namespace crc_tool {

// What crc does to the file: add mode appends a trailer, check mode only reads.
enum class mode { add, check };

class opened_file {
public:
    // Opens the file `name` for reading and writing, for `purpose`. Returns the file, or the
    // outcome that ends the run, with nothing left open.
    static or_outcome<opened_file> open(const char* name, mode purpose);

    // Returns whether another process had the file open when crc took it to add a trailer, so
    // that no lease could be had: appending then would change the file under that process.
    bool open_elsewhere() const;

    // Returns the number of bytes to load, the file's size when opened; nothing when that is more
    // than the address space can hold.
    std::optional<std::size_t> content_size() const;

    // Fills `content` (content_size() bytes) with the file from its start; false when it cannot.
    bool read_content(std::span<std::uint8_t> content) const;

    // Returns whether the file, as its file system reports it now, still has the size,
    // modification time and change time it had when opened. Times are as fine as the file
    // system keeps them: a rewrite within one tick of a coarse clock goes unseen.
    bool unchanged_since_open() const;

private:
    // The append (file_append) makes the calls that change the file, on its descriptor and
    // under its lease.
    friend class file_append;

    opened_file(unique_fd fd, const char* name, const file_status& at_open, mode purpose,
                write_lease lease, file_system_kind kind)
        : fd_(std::move(fd)), name_(name), at_open_(at_open), purpose_(purpose), lease_(lease),
          kind_(kind)
    {
    }

    // What the handle shows of the file before it is opened.
    struct first_look {
        file_status status;
        file_system_kind kind;
    };

    static or_outcome<first_look> look_through(int handle, const char* name);
    static unique_fd open_read_write(int handle, const char* name, mode purpose,
                                     file_system_kind kind);
    static or_outcome<opened_file> hold(unique_fd fd, int handle, const char* name, mode purpose,
                                        file_system_kind kind);
    static bool nameless(const file_status& found, std::optional<file_system_kind> kind,
                         const char* name);
    static bool written_by_standard_streams(const file_status& found, file_system_kind kind);
    void wait_for_write_under_way() const;
    void forget_cached_content() const;

    unique_fd fd_;        // open for reading and writing; closing it gives up the lease
    const char* name_;    // as given on the command line
    file_status at_open_; // size, identity and times, taken once the file is crc's
    mode purpose_;
    write_lease lease_;
    file_system_kind kind_;
};

} // namespace crc_tool
