// The append of crc's trailer to the opened file, as its steps in order: check that the file is
// ready, write at its end, flush, confirm; or, where a step fails, settle the failure. run() lists
// them; each step's contract is at its definition. Beside opened_file, the only code that calls
// the kernel on the file: it makes the calls that change it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <sys/types.h>

#include "file_status.h"
#include "outcome.h"

namespace crc_tool {

class opened_file;

class file_append {
public:
    // Prepares to append `trailer` to `file` right after its content, what the file held when
    // opened, whose crc16 is `content_crc`.
    file_append(opened_file& file, std::uint16_t content_crc,
                std::span<const std::uint8_t> trailer);
    file_append(const file_append&) = delete;
    file_append& operator=(const file_append&) = delete;

    // Appends the trailer and makes it durable: outcome::added once the name still leads to the
    // file and the file ends in it; outcome::write_failed when nothing of crc's stays in the
    // file; outcome::left_behind when some of it may. Every signal that can be held is held from
    // the write until then.
    outcome run();

private:
    // The steps, in the order run() takes them.
    bool ready() const;
    bool write_at_end();
    void note_status_after_write();
    bool flush() const;
    bool still_under_its_name() const;
    outcome confirm() const;
    outcome settle_failure() const;
    bool take_back() const;
    void restore_unless_rewritten(const std::optional<file_status>& before_cut) const;
    void restore_what_write_changed(const file_status& before_cut, const file_status& now) const;

    // What the steps ask.
    bool vouched() const;
    bool reads_back(off_t offset, std::span<const std::uint8_t> bytes) const;
    bool content_reads_back() const;
    bool reads_placed_at_end() const;
    bool unchanged_since_write() const;
    int descriptor() const;

    opened_file& file_;
    std::uint16_t content_crc_; // the crc16 of what crc summed, the file's bytes when opened
    std::span<const std::uint8_t> trailer_;
    off_t end_;                              // where the content ends, and the trailer begins
    std::size_t placed_ = 0;                 // how many of the trailer's bytes were written
    timespec began_{};                       // the wall clock just before crc's first write
    std::optional<file_status> after_write_; // the file right after crc's write, where the lease
                                             // cannot vouch for every writer
};

} // namespace crc_tool
