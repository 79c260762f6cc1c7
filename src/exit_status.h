// The values that main returns; a POSIX shell sees each as 256 plus the value.
#pragma once

namespace exit_status {

inline constexpr int ok = 0;
inline constexpr int wrong_argument_count = -1;
inline constexpr int unknown_option = -2;
inline constexpr int empty_file_name = -3;
inline constexpr int open_failed = -4;
inline constexpr int bad_length = -5;
// Shared on purpose: an allocation failure and a trailer that does not match.
inline constexpr int allocation_failed = -6;
inline constexpr int crc_mismatch = -6;
inline constexpr int read_failed = -7;
// No trailer was appended, and the file is as it was, or as another writer left it.
inline constexpr int write_failed = -8;
// No trailer was appended, and bytes crc wrote stay in the file: it is not as it was.
inline constexpr int left_changed = -9;

} // namespace exit_status
