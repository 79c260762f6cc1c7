// What crc prints, byte for byte, and the small file the black-box tests protect: written here
// once from what scripts rely on, never taken from crc's own sources.
#pragma once

#include <string>

namespace expected {

inline const std::string abc = "abc";
inline const std::string abc_protected = "abc\x97\x38"; // "abc" and its trailer, 0x9738
inline const std::string added = "crc=9738\r\n";
inline const std::string checked = "crc=9738,crc_file=9738\r\n";
inline const std::string usage = "crc [-a | -c] filename\r\n-a: add crc\r\n-c: check crc\r\n";
inline const std::string length_error = "file length error!\r\n";
inline const std::string read_error = "file read error!\r\n";
inline const std::string write_error = "file write error!\r\n";
inline const std::string restore_error = "file restore error!\r\n";

// What a run of crc must end with: its standard output, its exit status as a shell sees it, and
// the bytes of the file it was given.
struct result {
    std::string out;
    int status;
    std::string after;
};

} // namespace expected
