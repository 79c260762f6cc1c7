// The checksum that the file trailer carries.
#pragma once

#include <cstddef>
#include <cstdint>

// The value of an empty or all-zero input, where plain CRC-16/ARC would give 0x0000.
inline constexpr std::uint16_t all_zero_crc = 0x5678;

// Returns the CRC-16/ARC of the `length` bytes at `data`, or all_zero_crc when none of them is
// non-zero (including length 0).
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);
