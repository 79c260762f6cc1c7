// The kernels that run on any CPU: the byte-wise table loop and slicing-by-16.
#include <array>
#include <bit>
#include <cstring>

#include "kernels.h"
#include "table.h"

namespace crc {

namespace {

constexpr std::size_t slice_count = 16;
using slice_tables = std::array<std::array<std::uint16_t, 256>, slice_count>;

// slices[k][i] is the register change of byte value i followed by k zero bytes, derived from
// Lookup: one more zero byte shifts the register right by 8 and feeds its low byte through Lookup.
consteval slice_tables make_slices()
{
    slice_tables tables{};
    tables[0] = Lookup;
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint16_t prev = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ Lookup[prev & 0xFFu]);
        }
    }
    return tables;
}

constexpr slice_tables slices = make_slices();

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

// Returns the entry of slice `k` for byte `i` of `word` (byte 0 in the low bits).
template <std::size_t k>
std::uint32_t entry(std::uint64_t word, unsigned i)
{
    return slices[k][(word >> (8 * i)) & 0xFFu];
}

// Returns the register change of the eight bytes of `word` (first byte in the low bits) when
// `zeros_after` zero bytes follow them: the first byte is furthest from the end. The lookups
// are combined as a tree, not a chain, so they need three XOR steps instead of eight.
template <std::size_t zeros_after>
std::uint32_t slice_word(std::uint64_t word)
{
    constexpr std::size_t z = zeros_after;
    const std::uint32_t first_half = (entry<z + 7>(word, 0) ^ entry<z + 6>(word, 1)) ^
                                     (entry<z + 5>(word, 2) ^ entry<z + 4>(word, 3));
    const std::uint32_t second_half = (entry<z + 3>(word, 4) ^ entry<z + 2>(word, 5)) ^
                                      (entry<z + 1>(word, 6) ^ entry<z + 0>(word, 7));
    return first_half ^ second_half;
}

// Returns the register after the sixteen bytes of `first` and `second`, from `reg`. The
// register overlaps the first two bytes only, so fourteen of the sixteen lookups do not wait
// for the previous step.
std::uint16_t slice16(std::uint16_t reg, std::uint64_t first, std::uint64_t second)
{
    return static_cast<std::uint16_t>(slice_word<8>(first ^ reg) ^ slice_word<0>(second));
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
    for (; length >= 16; data += 16, length -= 16) {
        reg = slice16(reg, load_le64(data), load_le64(data + 8));
    }
    if (length >= 8) {
        reg = static_cast<std::uint16_t>(slice_word<0>(load_le64(data) ^ reg));
        data += 8;
        length -= 8;
    }
    return crc16_bytewise(reg, data, length);
}

} // namespace crc
