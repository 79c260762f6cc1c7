// Every way a run of crc ends. main maps each to its exit status and what it prints, in one
// table; the parts below it only say which one happened.
#pragma once

#include <cstdint>
#include <variant>

namespace crc_tool {

enum class outcome {
    added,                // add mode: the trailer ends the file, flushed
    matched,              // check mode: the trailer holds the CRC of the content
    mismatched,           // check mode: it does not
    help_asked,           // --help
    version_asked,        // --version
    wrong_argument_count, // not exactly two arguments
    unknown_option,       // neither -a nor -c
    empty_file_name,      // the name is ""
    open_failed,          // the name cannot be opened for reading and writing
    output_into_file,     // standard output or standard error is the file itself
    nothing_to_protect,   // 0 or 1 byte long, not a regular file, not on storage, or nameless
    allocation_failed,    // no buffer for the content
    read_failed,          // the status or the content could not be read whole, or (check mode)
                          // the file changed while it was read
    write_failed,         // add mode: no trailer, and nothing of crc's is in the file
    left_behind,          // add mode: bytes crc wrote may stay in the file, which crc cannot
                          // vouch for
};

// What a run ends with: the outcome and, for the result lines, the CRC values they show.
struct report {
    outcome what;
    std::uint16_t crc = 0;    // computed over the content
    std::uint16_t stored = 0; // check mode: the trailer found at the end of the file
};

// What a step of the run yields: the `Value` it made, or the outcome that ends the run there.
template <typename Value>
using or_outcome = std::variant<Value, outcome>;

} // namespace crc_tool
