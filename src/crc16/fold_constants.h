// Multipliers for folding a CRC-16/ARC stream with carry-less multiplication, computed at
// compile time from the polynomial (after Gopal et al., "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ Instruction", Intel, 2009).
//
// A 128-bit block loaded little-endian holds the stream's polynomial reflected: bit i of the
// block is the coefficient of x^(127-i), so its low 64 bits carry the higher degrees. A block A
// followed by D more bits of stream weighs A * x^D, which is congruent mod P to
//     A_higher * (x^(D+64) mod P)  +  A_lower * (x^D mod P),
// a value below 128 bits that can simply be XORed onto the block D bits later. A carry-less
// product of two reflected 64-bit values comes out one bit short (bit k holds x^(126-k) where
// the block convention wants x^(127-k)), so each multiplier is taken one power lower to make up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc::fold_constants {

// These are evaluated only in constant expressions (the kernels bind them to constexpr
// variables), so no kernel's instruction-set flags ever reach a shared copy of them.

// x^16 + x^15 + x^2 + 1, the CRC-16/ARC polynomial with its top term.
inline constexpr std::uint32_t polynomial = 0x18005;

// Returns the low `degrees` coefficients of `plain` (bit d the coefficient of x^d) as a
// reflected 64-bit multiplier: the coefficient of x^d at bit 63-d.
constexpr std::uint64_t reflected(std::uint64_t plain, unsigned degrees)
{
    std::uint64_t multiplier = 0;
    for (unsigned d = 0; d < degrees; ++d) {
        if (((plain >> d) & 1u) != 0) {
            multiplier |= std::uint64_t{1} << (63 - d);
        }
    }
    return multiplier;
}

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

// Returns x^n mod P as a reflected 64-bit multiplier: the coefficient of x^d at bit 63-d.
constexpr std::uint64_t reflected_x_pow_mod_p(unsigned n)
{
    return reflected(x_pow_mod_p(n), 16);
}

// Returns P as a reflected 64-bit multiplier: the coefficient of x^d at bit 63-d, x^16 included.
constexpr std::uint64_t reflected_polynomial()
{
    return reflected(polynomial, 17);
}

// Returns the quotient of x^64 divided by P (degree 48) as a reflected 64-bit multiplier: the
// constant of Barrett's reduction, which replaces the division by P with two multiplications.
constexpr std::uint64_t reflected_barrett_quotient()
{
    // Long division, bringing down one coefficient of x^64 at a time: after bringing down the
    // coefficient of x^d, bit k of `rest` is the remainder's coefficient of x^(d+k).
    std::uint64_t plain = 0;
    std::uint32_t rest = 0;
    for (int d = 64; d >= 0; --d) {
        rest = (rest << 1) | (d == 64 ? 1u : 0u);
        if ((rest & 0x10000u) != 0) {
            plain |= std::uint64_t{1} << d;
            rest ^= polynomial;
        }
    }
    return reflected(plain, 64);
}

// The two multipliers that move a 128-bit block forward over some stretch of stream: one for
// its half of higher degrees (its low 64 bits), one for its half of lower degrees.
struct fold_multipliers {
    std::uint64_t higher_half;
    std::uint64_t lower_half;
};

// Returns the multipliers that move a block forward over `bits` bits of stream:
// x^(bits+64) and x^bits, each one power lower for the carry-less product.
constexpr fold_multipliers multipliers_for(unsigned bits)
{
    return {reflected_x_pow_mod_p(bits + 64 - 1), reflected_x_pow_mod_p(bits - 1)};
}

} // namespace crc::fold_constants
