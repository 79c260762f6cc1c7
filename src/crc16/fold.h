// The folding algorithm, written once for every instruction set that has a carry-less multiply.
// Each kernel file supplies a small struct of vector operations and instantiates fold_crc16
// with it under its own instruction-set flags. Everything here has internal linkage on
// purpose: each kernel file compiles its own copy, so the linker can never hand one kernel's
// copy, with instructions the CPU may lack, to another.
//
// Registers are vector types of 64-bit words, one or more 128-bit lanes, on which ^ and & work
// word by word and whose first word is the lowest. The operations a kernel supplies, as static
// members of `Ops`:
//   vector                  the register type
//   fold(acc, k, next)      each lane of `acc` moved forward by the multipliers `k`, XOR `next`
//   last_lane(v)            `v` with every lane but the last cleared
//   xor_lanes(v)            the XOR of the lanes of `v`, as a 128-bit register
//   shorter(reg, data, n)   the CRC of an input shorter than one register
// and as `Narrow`, the 128-bit operations of the same instruction set (the same struct for
// 128-bit kernels), derived from block_ops below, which also provide clmul<i, j>(a, b), the
// product of word i of a and word j of b; shift_words_left<n>(v), of each word; and top16(v),
// the register's last two bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fold_constants.h"
#include "kernels.h"

namespace crc {

namespace {

constexpr std::size_t block_bytes = 16;

// Returns the register's worth of bytes at `p`, unaligned; the copy compiles to one load.
template <typename Vector>
Vector load(const void* p)
{
    Vector v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Returns a register holding `reg` in its lowest 16 bits and zeros elsewhere: a reflected CRC
// starting from `reg` is one starting from 0 with `reg` XORed onto the first two bytes.
template <typename Vector>
Vector start(std::uint16_t reg)
{
    return Vector{reg};
}

// The words of constant registers, each lowest first, worked out at compile time.
template <std::size_t lanes, std::size_t count>
struct register_words {
    std::uint64_t word[count][2 * lanes];
};

// Sets lane `lane` of the register `words` to the multipliers that move a block forward over
// `bits` bits of stream, or leaves it zero when `bits` is 0. The multiplier for the block's
// higher-degree half goes in the lane's low word, under that half.
template <std::size_t lanes>
constexpr void set_lane(std::uint64_t (&words)[2 * lanes], std::size_t lane, std::size_t bits)
{
    if (bits > 0) {
        const fold_constants::fold_multipliers pair =
            fold_constants::multipliers_for(static_cast<unsigned>(bits));
        words[2 * lane] = pair.higher_half;
        words[2 * lane + 1] = pair.lower_half;
    }
}

// Sets every lane of the register `words` as set_lane does.
template <std::size_t lanes>
constexpr void set_every_lane(std::uint64_t (&words)[2 * lanes], std::size_t bits)
{
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        set_lane<lanes>(words, lane, bits);
    }
}

// Returns `count` registers of `lanes` lanes, the n-th lane overall holding the multipliers that
// move block n of the stretch they cover to `extra_bits` past the stretch's end.
template <std::size_t lanes, std::size_t count, std::size_t extra_bits>
constexpr register_words<lanes, count> lanes_to_end()
{
    constexpr std::size_t blocks = lanes * count;
    register_words<lanes, count> registers{};
    for (std::size_t n = 0; n < blocks; ++n) {
        set_lane<lanes>(registers.word[n / lanes], n % lanes,
                        (blocks - 1 - n) * block_bytes * 8 + extra_bits);
    }
    return registers;
}

// Returns `count` registers of `lanes` lanes, register i holding in every lane the multipliers
// that move it forward onto the last one.
template <std::size_t lanes, std::size_t count>
constexpr register_words<lanes, count> registers_to_last()
{
    register_words<lanes, count> registers{};
    for (std::size_t i = 0; i < count; ++i) {
        set_every_lane<lanes>(registers.word[i], (count - 1 - i) * lanes * block_bytes * 8);
    }
    return registers;
}

// Returns a register holding, in every lane, the multipliers that move a block forward over
// `bits` bits of stream.
template <typename Vector, std::size_t bits>
Vector multipliers()
{
    constexpr std::size_t lanes = sizeof(Vector) / block_bytes;
    static constexpr auto words = [] {
        register_words<lanes, 1> one{};
        set_every_lane<lanes>(one.word[0], bits);
        return one;
    }();
    return load<Vector>(words.word[0]);
}

// Returns the `count` registers at `acc`, consecutive stretches of stream, folded into one
// 128-bit block `extra_bits` past their end: every lane moves there at once, so no multiply
// waits for another. With extra_bits 0, the last lane stays as it is.
template <typename Ops, std::size_t extra_bits, std::size_t count>
auto to_block(const typename Ops::vector (&acc)[count])
{
    using vector = typename Ops::vector;
    static constexpr auto to_end = lanes_to_end<sizeof(vector) / block_bytes, count, extra_bits>();
    const vector last = extra_bits == 0 ? Ops::last_lane(acc[count - 1]) : vector{};
    vector sum = Ops::fold(acc[count - 1], load<vector>(to_end.word[count - 1]), last);
#pragma GCC unroll 16
    for (std::size_t i = 0; i + 1 < count; ++i) {
        sum = Ops::fold(acc[i], load<vector>(to_end.word[i]), sum);
    }
    return Ops::xor_lanes(sum);
}

// What every 128-bit instruction set does alike, written with its own clmul: a kernel's
// 128-bit operations derive from block_ops<themselves>.
template <typename Block>
struct block_ops {
    template <typename Vector>
    static Vector fold(Vector acc, Vector k, Vector next)
    {
        return Block::template clmul<0, 0>(acc, k) ^ Block::template clmul<1, 1>(acc, k) ^ next;
    }
    template <typename Vector>
    static Vector last_lane(Vector v)
    {
        return v;
    }
    template <typename Vector>
    static Vector xor_lanes(Vector v)
    {
        return v;
    }
    static std::uint16_t shorter(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
    {
        return crc16_portable(reg, data, length);
    }
};

// Returns reflect(t mod P) for a block `t` below x^80 (bits 48 to 127), by Barrett's
// reduction: one more fold brings it below x^64, then the quotient by P comes from one
// multiplication by x^64 / P and is taken off with another. Each product of reflected values is
// one bit short (see fold_constants.h), which the shifts by one bit make up.
template <typename Narrow>
std::uint16_t reduce(typename Narrow::vector t)
{
    using N = Narrow;
    using vector = typename Narrow::vector;
    static constexpr std::uint64_t x_pow_64[2] = {0, fold_constants::reflected_x_pow_mod_p(64 - 1)};
    static constexpr std::uint64_t barrett[2] = {fold_constants::reflected_barrett_quotient(),
                                                 fold_constants::reflected_polynomial()};
    static constexpr std::uint64_t degrees_16_and_up[2] = {0, (std::uint64_t{1} << 48) - 1};
    // The terms from x^64 up, in bits 48 to 63, folded onto the rest: u, in the upper word.
    const vector u = N::template clmul<0, 1>(t, load<vector>(x_pow_64)) ^ t;
    // The quotient u / P is (u / x^16) * (x^64 / P) / x^48, exact for u below x^64.
    const vector quotient = N::template shift_words_left<1>(
        N::template clmul<1, 0>(u & load<vector>(degrees_16_and_up), load<vector>(barrett)));
    // The remainder, u minus quotient * P, is what is left below x^16: the top 16 bits.
    const vector remainder = u ^ N::template shift_words_left<1>(
                                     N::template clmul<0, 1>(quotient, load<vector>(barrett)));
    return N::top16(remainder);
}

// Returns the register after `t` (a block 16 bits past the stream consumed so far, as
// to_block<Ops, 16> leaves it) and then the fewer than 16 bytes at `tail`.
template <typename Narrow>
std::uint16_t finish_tail(typename Narrow::vector t, const std::uint8_t* tail, std::size_t length)
{
    // The CRC register of a stream S from 0 is reflect(S * x^16 mod P).
    const std::uint16_t reg = reduce<Narrow>(t);
    return length == 0 ? reg : crc16_portable(reg, tail, length);
}

// Returns the register for everything folded into the block `folded` followed by the `length`
// bytes at `data`, fewer than one wide register's worth.
template <typename Narrow>
std::uint16_t finish(typename Narrow::vector folded, const std::uint8_t* data, std::size_t length)
{
    using vector = typename Narrow::vector;
    const vector one_block = multipliers<vector, block_bytes * 8>();
    for (; length >= block_bytes; data += block_bytes, length -= block_bytes) {
        folded = Narrow::fold(folded, one_block, load<vector>(data));
    }
    const vector single[1] = {folded};
    return finish_tail<Narrow>(to_block<Narrow, 16>(single), data, length);
}

// Folds the stream from `data` into the `count` accumulators, one stride of `count` registers
// at a time, starting from `reg`, and moves `data` and `length` past what it consumed;
// `length` must be at least one stride.
template <typename Ops, std::size_t count>
void fold_strides(typename Ops::vector (&acc)[count], std::uint16_t reg, const std::uint8_t*& data,
                  std::size_t& length)
{
    using vector = typename Ops::vector;
    constexpr std::size_t width = sizeof(vector);
    constexpr std::size_t stride = width * count;
    // The loops over the accumulators are unrolled from the start, so that the compiler keeps
    // every accumulator in a register instead of an array on the stack.
    acc[0] = load<vector>(data) ^ start<vector>(reg);
#pragma GCC unroll 16
    for (std::size_t i = 1; i < count; ++i) {
        acc[i] = load<vector>(data + i * width);
    }
    data += stride;
    length -= stride;
    const vector one_stride = multipliers<vector, stride * 8>();
    for (; length >= stride; data += stride, length -= stride) {
#pragma GCC unroll 16
        for (std::size_t i = 0; i < count; ++i) {
            acc[i] = Ops::fold(acc[i], one_stride, load<vector>(data + i * width));
        }
    }
}

// Returns the register after feeding the `length` bytes at `data` into `reg`, with `count`
// registers folded side by side over long inputs, which hides the latency of the multiplier.
template <typename Ops, typename Narrow, std::size_t count>
std::uint16_t fold_crc16(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    using vector = typename Ops::vector;
    constexpr std::size_t width = sizeof(vector);
    if (length < width) {
        return Ops::shorter(reg, data, length);
    }
    vector total[1];
    if (length < width * count) {
        // Too short for every accumulator: one register, folded forward one width at a time.
        total[0] = load<vector>(data) ^ start<vector>(reg);
        data += width;
        length -= width;
    } else {
        vector acc[count];
        fold_strides<Ops>(acc, reg, data, length);
        if (length < block_bytes) {
            // Whole strides, the usual case: straight from the accumulators to the reduction.
            return finish_tail<Narrow>(to_block<Ops, 16>(acc), data, length);
        }
        // A block or more is left: the accumulators become one register first, the earlier
        // ones moved forward onto the last, and the rest is folded onto it below.
        static constexpr auto to_last = registers_to_last<width / block_bytes, count>();
        total[0] = acc[count - 1];
#pragma GCC unroll 16
        for (std::size_t i = 0; i + 1 < count; ++i) {
            total[0] = Ops::fold(acc[i], load<vector>(to_last.word[i]), total[0]);
        }
    }
    const vector one_width = multipliers<vector, width * 8>();
    for (; length >= width; data += width, length -= width) {
        total[0] = Ops::fold(total[0], one_width, load<vector>(data));
    }
    if (length < block_bytes) {
        return finish_tail<Narrow>(to_block<Ops, 16>(total), data, length);
    }
    return finish<Narrow>(to_block<Ops, 0>(total), data, length);
}

} // namespace

} // namespace crc
