// The write lease crc holds on the file in add mode. It is granted only while no other open file
// description of the file exists, and from then on every other open of the file waits until crc
// lets go; an open that has begun breaks it. The kernel announces a break with SIGIO, which the
// run ignores: the lease's state is asked for instead.
#pragma once

namespace crc_tool {

class write_lease {
public:
    // No lease: none asked for, as in check mode.
    write_lease() = default;

    // Asks for a write lease on `fd`, the descriptor of the opened file, which must outlive it.
    static write_lease take(int fd);

    // Returns whether the lease was granted.
    bool held() const
    {
        return state_ == state::held;
    }
    // Returns whether no lease could be had because another process has the file open.
    bool refused_for_another_opener() const
    {
        return state_ == state::busy;
    }
    // Returns whether a lease was held and is no longer whole: another process has begun to open
    // the file, or the lease-break time has run out.
    bool broken() const;
    // Returns whether a lease was held and may have let a writer in: the kernel no longer lists
    // it for crc's descriptor, even as breaking. Without /proc, any break counts.
    bool let_a_writer_in() const;

private:
    enum class state {
        held, // no other process can open the file through this inode while crc holds it
        busy, // another process has the file open, so no lease could be had
        none, // not asked for, or not to be had on this file system or for this caller
    };

    write_lease(int fd, state granted) : fd_(fd), state_(granted) {}

    bool whole() const;
    bool listed() const;

    int fd_ = -1; // the opened file's descriptor, which the lease is held on
    state state_ = state::none;
};

// Returns whether the fdinfo record that `record` reads from its current position (the text of
// /proc/self/fdinfo/N) lists a lease on that descriptor; false when it cannot be read.
bool lists_a_lease(int record);

} // namespace crc_tool
