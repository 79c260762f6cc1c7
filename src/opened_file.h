// The file crc works on: opened only when it is a regular file on storage that has a name, and
// held with what it looked like then, so that any change since can be told.
#pragma once

#include <ctime>
#include <optional>
#include <sys/types.h>
#include <utility>

#include "outcome.h"
#include "unique_fd.h"

// What crc does to the file: add mode wants it to itself while it appends.
enum class mode { add, check };

// The write lease a file is held with.
enum class lease {
    held, // no other process can open the file through this inode while crc holds it
    busy, // another process has the file open, so no lease could be had
    none, // not asked for, or not to be had on this file system or for this caller
};

// What the kernel says a file is now, asked so that no cached attribute can answer.
struct file_status {
    mode_t mode = 0;
    nlink_t links = 0; // 0 once no name leads to the file (deleted, or a memfd)
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
};

// Returns whether `a` and `b` describe one file with the same size, modification time and
// change time.
bool same_state(const file_status& a, const file_status& b);

// Returns the status of the file open as `fd`, fresh from the file system (a network or FUSE
// file system is asked, not its cache); nothing when it cannot be had.
std::optional<file_status> status_now(int fd);

class opened_file {
public:
    // Opens the regular file `name` for reading and writing and takes its status; in add mode,
    // asks for a write lease first. Returns the file, or the outcome that ends the run, with
    // nothing left open.
    static or_outcome<opened_file> open(const char* name, mode selected);

    int fd() const
    {
        return fd_.get();
    }
    // The size the file had when opened: the length of its content.
    off_t size() const
    {
        return status_.size;
    }
    lease lease_state() const
    {
        return lease_;
    }
    // Returns whether a held lease covers every writer: false on stacked and network file
    // systems (overlayfs, FUSE, NFS and the like), whose files can be written around the inode
    // crc holds, and wherever no lease is held.
    bool lease_vouches() const
    {
        return lease_ == lease::held && local_;
    }

    // Returns whether the lease is still whole: no other process has started to open the file
    // since.
    bool lease_intact() const;

    // Returns whether the lease has let no writer in: the kernel still lists it for crc's
    // descriptor, broken or not. Without /proc, only a lease still whole counts.
    bool lease_kept_writers_out() const;

    // Returns whether the file, as its file system reports it now, still has the size,
    // modification time and change time it had when opened. Times are as fine as the file
    // system keeps them: a rewrite within one tick of a coarse clock goes unseen.
    bool unchanged_since_open() const;

    // Waits until a write to the file that is under way now has ended, on file systems that
    // hold the inode's lock over a write and over a search for data (ext4, btrfs, tmpfs), and
    // leaves the file position at 0. Such a write moved the file's times before the status
    // taken at the open, so only this keeps its later bytes out of a read that starts now.
    void wait_for_write_under_way() const;

    // Returns whether the name crc was given still leads to this file.
    bool still_under_its_name() const;

    // Drops the file's cached pages on FUSE and network file systems, so that the next read
    // fetches what the file holds now: their cache can outlive a change made around this mount.
    // Elsewhere the cache is the file, and it is left alone.
    void forget_cached_content() const;

    // Gives the file back the permission bits and the modification time it had at the open,
    // as far as the caller may: crc's own write and cut cleared set-user-ID and moved the time.
    void restore_mode_and_time() const;

private:
    opened_file(unique_fd fd, const char* name, const file_status& status, lease held, bool local,
                bool cached_around)
        : fd_(std::move(fd)), name_(name), status_(status), lease_(held), local_(local),
          cached_around_(cached_around)
    {
    }

    unique_fd fd_;       // open for reading and writing; closing it gives up the lease
    const char* name_;   // as given on the command line
    file_status status_; // size, identity and times, taken once the file is crc's
    lease lease_;
    bool local_;         // on a file system whose files are reached only through their own inode
    bool cached_around_; // on FUSE or a network file system, whose cache a change can bypass
};
