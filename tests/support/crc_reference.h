// CRC-16/ARC straight from its definition, one bit at a time, for holding the fast code to.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns the register after shifting the `length` bytes at `data` into `reg`, each byte least
// significant bit first, dividing by x^16 + x^15 + x^2 + 1 (0x8005, reversed 0xA001).
inline std::uint16_t reference_crc16_arc(std::uint16_t reg, const std::uint8_t* data,
                                         std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned in = (data[i] >> bit) & 1u;
            const unsigned out = (reg ^ in) & 1u;
            reg = static_cast<std::uint16_t>(reg >> 1);
            if (out != 0) {
                reg = static_cast<std::uint16_t>(reg ^ 0xA001u);
            }
        }
    }
    return reg;
}

// Returns the tool's checksum as defined: CRC-16/ARC, but 0x5678 for an empty or all-zero input.
inline std::uint16_t reference_crc16(const std::uint8_t* data, std::size_t length)
{
    bool all_zero = true;
    for (std::size_t i = 0; i < length; ++i) {
        all_zero = all_zero && data[i] == 0;
    }
    return all_zero ? 0x5678 : reference_crc16_arc(0, data, length);
}
