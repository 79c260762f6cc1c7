// The folding algorithm, written once for every instruction set that has a carry-less multiply.
// Each kernel file supplies a small struct of vector operations and instantiates fold_crc16
// with it under its own instruction-set flags. Everything here has internal linkage on
// purpose: each kernel file compiles its own copy, so the linker can never hand one kernel's
// copy, with instructions the CPU may lack, to another.
//
// The operations a kernel supplies, as static members of `Ops`:
//   vector                  a register of `width` bytes: one or more 128-bit lanes
//   width, accumulators     bytes per register; registers folded side by side in the main loop
//   load(p)                 `width` bytes from p, unaligned
//   start(reg)              a register holding `reg` in its lowest 16 bits, zeros elsewhere
//   bitwise_xor(a, b)       a XOR b
//   multipliers(m)          the pair `m` in every 128-bit lane
//   fold(acc, k, next)      each lane of `acc` moved forward by the multipliers `k`, XOR `next`
//   to_block(v)             the lanes of `v`, consecutive blocks of stream, folded into one
//   shorter(reg, data, n)   the CRC of an input shorter than one register
//   narrow                  the 128-bit operations of the same instruction set (itself for
//                           128-bit kernels), which also provide what the final reduction
//                           needs: from_words(low, high), clmul<i, j>(a, b) (the product of
//                           word i of a and word j of b), bitwise_and, shift_left_bytes<n>,
//                           shift_right_bytes<n> (the whole register), shift_words_left<n>
//                           (each 64-bit word), and top16(v) (its last two bytes)
#pragma once

#include <cstddef>
#include <cstdint>

#include "crc16_fold_constants.h"
#include "crc16_kernels.h"

namespace {

constexpr std::size_t block_bytes = 16;

// Returns the register that the block `f` leaves when fed from register 0, that is
// reflect(f * x^16 mod P), by Barrett's reduction: two folds bring the block below x^64, then
// the quotient by P comes from one multiplication by x^64 / P and is taken off with another.
// Each product of reflected values is one bit short (see crc16_fold_constants.h), which the
// shifts by one bit make up. All of it stays in vector registers.
template <typename Narrow>
std::uint16_t reduce(typename Narrow::vector f)
{
    using N = Narrow;
    constexpr std::uint64_t x_pow_80 = crc16_fold::reflected_x_pow_mod_p(80 - 1);
    constexpr std::uint64_t x_pow_64 = crc16_fold::reflected_x_pow_mod_p(64 - 1);
    constexpr std::uint64_t quotient_of_x_pow_64 = crc16_fold::reflected_barrett_quotient();
    constexpr std::uint64_t p = crc16_fold::reflected_polynomial();
    constexpr std::uint64_t degrees_16_and_up = (std::uint64_t{1} << 48) - 1;
    const auto folds = N::from_words(x_pow_80, x_pow_64);
    const auto barrett = N::from_words(quotient_of_x_pow_64, p);
    // f * x^16 = f_high_degrees * x^80 + f_low_degrees * x^16: below x^80, in bits 48 to 127.
    const auto t =
        N::bitwise_xor(N::template clmul<0, 0>(f, folds),
                       N::template shift_left_bytes<6>(N::template shift_right_bytes<8>(f)));
    // Its terms from x^64 up, in bits 48 to 63, folded onto the rest: u, in the upper word.
    const auto u = N::bitwise_xor(N::template clmul<0, 1>(t, folds), t);
    // The quotient u / P is (u / x^16) * (x^64 / P) / x^48, exact for u below x^64.
    const auto quotient = N::template shift_words_left<1>(
        N::template clmul<1, 0>(N::bitwise_and(u, N::from_words(0, degrees_16_and_up)), barrett));
    // The remainder, u minus quotient * P, is what is left below x^16: the top 16 bits.
    const auto remainder = N::bitwise_xor(
        u, N::template shift_words_left<1>(N::template clmul<0, 1>(quotient, barrett)));
    return N::top16(remainder);
}

// Returns the register for everything folded into `folded` followed by the `length` bytes at
// `data`: the folded block is congruent to the stream consumed so far, so its CRC from a zero
// register is that stream's, and the rest carries on from there.
template <typename Narrow>
std::uint16_t finish(typename Narrow::vector folded, const std::uint8_t* data, std::size_t length)
{
    constexpr crc16_fold::fold_multipliers one_block = crc16_fold::multipliers_for(block_bytes * 8);
    for (; length >= block_bytes; data += block_bytes, length -= block_bytes) {
        folded = Narrow::fold(folded, Narrow::multipliers(one_block), Narrow::load(data));
    }
    const std::uint16_t reg = reduce<Narrow>(folded);
    return length == 0 ? reg : crc16_portable(reg, data, length);
}

// Returns the accumulators' stretch of stream, from `reg`, folded into one register, and moves
// `data` and `length` past it; `length` must be at least one stride.
template <typename Ops>
typename Ops::vector fold_stride(std::uint16_t reg, const std::uint8_t*& data, std::size_t& length)
{
    using vector = typename Ops::vector;
    constexpr std::size_t width = Ops::width;
    constexpr std::size_t count = Ops::accumulators;
    constexpr std::size_t stride = width * count;
    // Independent accumulators hide the latency of the multiplier.
    // The loops over the accumulators are unrolled from the start, so that the compiler keeps
    // every accumulator in a register instead of an array on the stack.
    vector acc[count];
    acc[0] = Ops::bitwise_xor(Ops::load(data), Ops::start(reg));
#pragma GCC unroll 16
    for (std::size_t i = 1; i < count; ++i) {
        acc[i] = Ops::load(data + i * width);
    }
    data += stride;
    length -= stride;
    constexpr crc16_fold::fold_multipliers one_stride = crc16_fold::multipliers_for(stride * 8);
    const vector k_stride = Ops::multipliers(one_stride);
    for (; length >= stride; data += stride, length -= stride) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < count; ++i) {
            acc[i] = Ops::fold(acc[i], k_stride, Ops::load(data + i * width));
        }
    }
    // The accumulators hold consecutive stretches of the stream: all but the last are moved
    // forward to its end at once, so the multiplies do not wait on one another.
    static constexpr auto to_end = crc16_fold::multipliers_to_end<count>(width * 8);
    vector total = acc[count - 1];
#pragma GCC unroll 16
    for (std::size_t i = 0; i + 1 < count; ++i) {
        total = Ops::fold(acc[i], Ops::multipliers(to_end.pair[i]), total);
    }
    return total;
}

// Returns the register after feeding the `length` bytes at `data` into `reg`.
template <typename Ops>
std::uint16_t fold_crc16(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    using vector = typename Ops::vector;
    constexpr std::size_t width = Ops::width;
    if (length < width) {
        return Ops::shorter(reg, data, length);
    }
    // A reflected CRC starting from `reg` equals one starting from 0 with `reg` XORed onto the
    // first two bytes, low byte first.
    vector total;
    if (length >= width * Ops::accumulators) {
        total = fold_stride<Ops>(reg, data, length);
    } else {
        // Too short for every accumulator: one register, folded forward one width at a time.
        total = Ops::bitwise_xor(Ops::load(data), Ops::start(reg));
        data += width;
        length -= width;
    }
    constexpr crc16_fold::fold_multipliers one_width = crc16_fold::multipliers_for(width * 8);
    const vector k_width = Ops::multipliers(one_width);
    for (; length >= width; data += width, length -= width) {
        total = Ops::fold(total, k_width, Ops::load(data));
    }
    return finish<typename Ops::narrow>(Ops::to_block(total), data, length);
}

} // namespace
