#include "crc16.h"

#include <algorithm>

#include "crc16_table.h"

std::uint16_t crc16_bytewise(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        reg = static_cast<std::uint16_t>((reg >> 8) ^ Lookup[(reg ^ data[i]) & 0xFFu]);
    }
    return reg;
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t length)
{
    const std::uint16_t reg = crc16_bytewise(0, data, length);
    // An input of zero bytes only always leaves the register at 0, so the all-zero rule needs a
    // scan of the input only in the rare case where the CRC came out as 0.
    if (reg != 0) {
        return reg;
    }
    const bool all_zero = std::all_of(data, data + length, [](std::uint8_t b) { return b == 0; });
    return all_zero ? all_zero_crc : reg;
}
