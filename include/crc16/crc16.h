// The checksum that the file trailer carries: CRC-16/ARC, with one value of its own for input
// that holds nothing but zeros. This is the library's whole public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace crc {

// The value of an empty or all-zero input, where plain CRC-16/ARC would give 0x0000.
inline constexpr std::uint16_t all_zero_crc = 0x5678;

// Returns the CRC-16/ARC of the `length` bytes at `data`, or all_zero_crc when none of them is
// non-zero (including length 0).
std::uint16_t crc16(const std::uint8_t* data, std::size_t length);

// Returns crc16 of the bytes of `bytes`.
inline std::uint16_t crc16(std::span<const std::uint8_t> bytes)
{
    return crc16(bytes.data(), bytes.size());
}

} // namespace crc
