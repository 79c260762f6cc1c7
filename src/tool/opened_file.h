// The file crc works on, and the only code that calls the kernel on it. It is opened only when it
// is a regular file on storage that has a name, and held with what it looked like then, so that
// any change since can be told. In add mode it holds a write lease where one can be had, and its
// descriptor appends, so that crc's bytes go only to the file's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <sys/types.h>
#include <utility>

#include "descriptor.h"
#include "file_system_kind.h"
#include "outcome.h"

// What crc does to the file: add mode appends a trailer, check mode only reads.
enum class mode { add, check };

class opened_file {
public:
    // Opens the file `name` for reading and writing, for `purpose`. Returns the file, or the
    // outcome that ends the run, with nothing left open.
    static or_outcome<opened_file> open(const char* name, mode purpose);

    // Returns the number of bytes to load, the file's size when opened; or the outcome that ends
    // the run before the load: a file too short to hold a trailer, one another process has open
    // (add mode), one too large for the address space.
    or_outcome<std::size_t> content_size() const;

    // Fills `content` (content_size() bytes) with the file from its start; false when it cannot.
    bool read_content(std::span<std::uint8_t> content) const;

    // Returns whether the file, as its file system reports it now, still has the size,
    // modification time and change time it had when opened. Times are as fine as the file
    // system keeps them: a rewrite within one tick of a coarse clock goes unseen.
    bool unchanged_since_open() const;

    // Appends `trailer` right after `content`, what the file held when opened, and makes it
    // durable: outcome::added once the name still leads to the file and the file ends in it;
    // outcome::write_failed when nothing of crc's stays in the file; outcome::left_behind when
    // some of it may. Every signal that can be held is held from the write until then.
    outcome append(std::span<const std::uint8_t> content,
                   std::span<const std::uint8_t> trailer) const;

private:
    // What the kernel says a file is, asked so that no cached attribute can answer.
    struct status {
        mode_t type_and_permissions = 0;
        nlink_t links = 0; // 0 once no name leads to the file (deleted, or a memfd)
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};

        // Returns whether `other` describes the same file: the same device and inode.
        bool same_file(const status& other) const;
        // Returns whether `other` describes the same file with the same size, modification time
        // and change time.
        bool same_state(const status& other) const;
    };

    // The write lease the file is held with.
    enum class lease {
        held, // no other process can open the file through this inode while crc holds it
        busy, // another process has the file open, so no lease could be had
        none, // not asked for, or not to be had on this file system or for this caller
    };

    // What the upper layer of an overlayfs file shows, asked through the layer's own folder.
    enum class upper_layer {
        unseen,            // not an overlay, not copied up, or not to be found or asked from here
        unopened,          // no other process has the layer's file open
        opened,            // another process has it open, around the overlay's inode
        written_by_output, // standard output or standard error is the layer's file
    };

    // A run of crc's own bytes at the file's end.
    struct placed_bytes {
        off_t offset;
        std::size_t length;
        const std::uint8_t* bytes;   // what crc wrote there
        const std::uint8_t* content; // what crc summed, the `offset` bytes before them
        timespec began;              // the wall clock just before crc's first write
    };

    opened_file(unique_fd fd, const char* name, const status& at_open, mode purpose, lease held,
                file_system_kind kind)
        : fd_(std::move(fd)), name_(name), at_open_(at_open), purpose_(purpose), lease_(held),
          kind_(kind)
    {
    }

    static std::optional<status> status_of(int dir, const char* path);
    static bool nameless(const status& found, std::optional<file_system_kind> kind,
                         const char* name);
    static bool written_by_standard_streams(const status& found);
    static upper_layer look_at_upper_layer(int handle, const status& looked, mode purpose);
    std::optional<status> status_now() const;
    static lease take_write_lease(int fd);
    bool lease_intact() const;
    bool lease_kept_writers_out() const;
    bool lease_vouches() const;
    bool still_under_its_name() const;
    void wait_for_write_under_way() const;
    void forget_cached_content() const;
    void restore_what_write_changed(const status& before_cut, const status& now,
                                    const timespec& began) const;
    bool holds(off_t offset, std::span<const std::uint8_t> bytes) const;
    bool ends_with(const placed_bytes& run) const;
    bool ready_to_append(std::size_t length) const;
    std::optional<outcome> write_at_end(std::span<const std::uint8_t> bytes,
                                        placed_bytes& placed) const;
    outcome confirm_after_write(std::span<const std::uint8_t> content,
                                const placed_bytes& placed) const;
    outcome settle_failure(const placed_bytes& placed) const;
    outcome take_back(const placed_bytes& placed) const;

    unique_fd fd_;     // open for reading and writing; closing it gives up the lease
    const char* name_; // as given on the command line
    status at_open_;   // size, identity and times, taken once the file is crc's
    mode purpose_;
    lease lease_;
    file_system_kind kind_;
};
