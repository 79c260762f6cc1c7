// The byte table of CRC-16/ARC, generated at compile time from the polynomial.
#pragma once

#include <array>
#include <cstdint>

namespace crc {

namespace table_detail {

// CRC-16/ARC is reflected: the least significant bit of each byte enters the register first.
// Shifting the register right instead of left keeps that order, and the polynomial 0x8005 is
// then applied in its bit-reversed form 0xA001 (x^16 is implied and drops off the right).
inline constexpr std::uint16_t reflected_polynomial = 0xA001;

// Returns the table whose entry i is register i after eight one-bit steps of the reflected CRC.
constexpr std::array<std::uint16_t, 256> make_lookup()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        unsigned reg = i;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 1u) != 0 ? (reg >> 1) ^ reflected_polynomial : reg >> 1;
        }
        table[i] = static_cast<std::uint16_t>(reg);
    }
    return table;
}

} // namespace table_detail

// Lookup[i] is the register change that one input byte brings when (register ^ byte) & 0xFF == i.
inline constexpr std::array<std::uint16_t, 256> Lookup = table_detail::make_lookup();

static_assert(Lookup[0] == 0x0000 && Lookup[1] == 0xC0C1 && Lookup[2] == 0xC181 &&
                  Lookup[3] == 0x0140 && Lookup[255] == 0x4040,
              "published CRC-16/ARC table entries");

} // namespace crc
