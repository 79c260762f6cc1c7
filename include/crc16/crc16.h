// The checksum that the file trailer carries: CRC-16/ARC, with one value of its own for input
// that holds nothing but zeros. This is the library's whole public interface: one call over a
// whole buffer, and the same checksum built up over pieces that arrive one after another.
#pragma once

// Below C++20 the whole interface is left out, so that the one error a compiler prints is the
// one that says why, not a train of follow-on errors about std::span.
#if __cplusplus < 202002L
#error "crc16/crc16.h needs C++20 (-std=c++20 or later)"
#else

#include <cstddef>
#include <cstdint>
#include <span>

// CRC16_VERSION_MAJOR, _MINOR, _PATCH and CRC16_VERSION_STRING, the version of this library.
#include "crc16/version.h"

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

// The checksum of the bytes seen so far, for input that arrives in pieces. A default-made state
// has seen nothing. It holds no pointer and may be copied, kept and resumed at will.
struct crc16_state {
    // The plain CRC-16/ARC register (initial value 0, no final XOR).
    std::uint16_t reg = 0;
    // Whether any byte seen so far was non-zero: the all-zero rule needs it, since zero bytes
    // and some non-zero inputs alike leave the register at 0.
    bool nonzero_seen = false;
};

// Returns `state` after the `length` bytes at `data`, as if they followed everything it has seen.
crc16_state crc16_update(crc16_state state, const std::uint8_t* data, std::size_t length);

// Returns crc16_update over the bytes of `bytes`.
inline crc16_state crc16_update(crc16_state state, std::span<const std::uint8_t> bytes)
{
    return crc16_update(state, bytes.data(), bytes.size());
}

// Returns crc16 of everything `state` has seen, as one call over all of it laid end to end
// would give it.
constexpr std::uint16_t crc16_final(crc16_state state)
{
    return state.nonzero_seen ? state.reg : all_zero_crc;
}

} // namespace crc

#endif
