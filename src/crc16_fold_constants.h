// Constants for folding a CRC-16/ARC stream with carry-less multiplication, computed at compile
// time from the polynomial (after Gopal et al., "Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ Instruction", Intel, 2009).
//
// A 128-bit block loaded little-endian holds the stream's polynomial reflected: bit i of the
// block is the coefficient of x^(127-i), so its low 64-bit half H carries the higher degrees.
// A block A followed by D more bits of stream weighs A * x^D, which is congruent mod P to
//     H * (x^(D+64) mod P)  +  L * (x^D mod P),
// a value below 128 bits that can simply be XORed onto the block D bits later. A carry-less
// product of two reflected 64-bit halves comes out one bit short (bit k holds x^(126-k) where
// the block convention wants x^(127-k)), so each constant is taken one power lower to make up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc16_fold {

// These are evaluated only in constant expressions (the kernels bind them to constexpr
// variables), so no kernel's instruction-set flags ever reach a shared copy of them.

// x^16 + x^15 + x^2 + 1, the CRC-16/ARC polynomial with its top term.
inline constexpr std::uint32_t polynomial = 0x18005;

// Returns x^n mod P in plain (unreflected) form, bit d being the coefficient of x^d.
constexpr std::uint32_t x_pow_mod_p(unsigned n)
{
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r & 0x10000u) != 0) {
            r ^= polynomial;
        }
    }
    return r;
}

// Returns x^n mod P as a reflected 64-bit half: the coefficient of x^d at bit 63-d.
constexpr std::uint64_t reflected(unsigned n)
{
    const std::uint32_t r = x_pow_mod_p(n);
    std::uint64_t half = 0;
    for (unsigned d = 0; d < 16; ++d) {
        if (((r >> d) & 1u) != 0) {
            half |= std::uint64_t{1} << (63 - d);
        }
    }
    return half;
}

// The multiplier for the low (higher-degree) half of a block folded forward over `bits` bits.
constexpr std::uint64_t for_low_half(unsigned bits)
{
    return reflected(bits + 64 - 1);
}

// The multiplier for the high (lower-degree) half of a block folded forward over `bits` bits.
constexpr std::uint64_t for_high_half(unsigned bits)
{
    return reflected(bits - 1);
}

// The two multipliers that fold a 128-bit block forward by some distance.
struct fold_pair {
    std::uint64_t low_half;
    std::uint64_t high_half;
};

// Returns the pair that folds a block forward over `bits` bits.
constexpr fold_pair pair_for(unsigned bits)
{
    return {for_low_half(bits), for_high_half(bits)};
}

// A plain array of pairs: indexing it calls no function, so no out-of-line copy of an
// accessor compiled under one kernel's flags can end up shared with another kernel.
template <std::size_t count>
struct fold_pairs {
    fold_pair pair[count];
};

// Returns the pairs that move each of `count` consecutive blocks of `block_bits` bits forward
// to the end of the last one; the last block needs no move and gets zeros. Folding all of them
// at once and XORing the results combines the blocks without a chain of dependent multiplies.
template <std::size_t count>
constexpr fold_pairs<count> combine_pairs(unsigned block_bits)
{
    fold_pairs<count> pairs{};
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const auto bits = static_cast<unsigned>((count - 1 - i) * block_bits);
        pairs.pair[i] = pair_for(bits);
    }
    return pairs;
}

} // namespace crc16_fold
