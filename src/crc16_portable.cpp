// The kernels that run on any CPU: the byte-wise table loop and slicing-by-8.
#include <array>
#include <bit>
#include <cstring>

#include "crc16_kernels.h"
#include "crc16_table.h"

namespace {

using slice_tables = std::array<std::array<std::uint16_t, 256>, 8>;

// Slice[k][i] is the register change of byte value i followed by k zero bytes, derived from
// Lookup: one more zero byte shifts the register right by 8 and feeds its low byte through Lookup.
consteval slice_tables make_slices()
{
    slice_tables slices{};
    slices[0] = Lookup;
    for (std::size_t k = 1; k < slices.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint16_t prev = slices[k - 1][i];
            slices[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ Lookup[prev & 0xFFu]);
        }
    }
    return slices;
}

constexpr slice_tables Slice = make_slices();

// Returns the eight bytes at `p` with the first byte in the low bits, on any byte order.
std::uint64_t load_le64(const std::uint8_t* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// Returns the register after the eight bytes of `word`, first byte in the low bits, from `reg`.
std::uint16_t slice_word(std::uint16_t reg, std::uint64_t word)
{
    // The register overlaps the first two bytes; the first byte is furthest from the end of the
    // word, so it goes through the table of seven trailing zero bytes.
    word ^= reg;
    return static_cast<std::uint16_t>(
        Slice[7][word & 0xFF] ^ Slice[6][(word >> 8) & 0xFF] ^ Slice[5][(word >> 16) & 0xFF] ^
        Slice[4][(word >> 24) & 0xFF] ^ Slice[3][(word >> 32) & 0xFF] ^
        Slice[2][(word >> 40) & 0xFF] ^ Slice[1][(word >> 48) & 0xFF] ^ Slice[0][word >> 56]);
}

} // namespace

std::uint16_t crc16_bytewise(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        reg = static_cast<std::uint16_t>((reg >> 8) ^ Lookup[(reg ^ data[i]) & 0xFFu]);
    }
    return reg;
}

std::uint16_t crc16_portable(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    for (; length >= 8; data += 8, length -= 8) {
        reg = slice_word(reg, load_le64(data));
    }
    return crc16_bytewise(reg, data, length);
}

std::uint16_t crc16_portable_block(std::uint64_t first, std::uint64_t second)
{
    return slice_word(slice_word(0, first), second);
}
