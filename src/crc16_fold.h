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
//   to_block(v)             the lanes of `v`, consecutive blocks of stream, folded into one
//   shorter(reg, data, n)   the CRC of an input shorter than one register
// and as `Narrow`, the 128-bit operations of the same instruction set (the same struct for
// 128-bit kernels), derived from block_ops below, which also provide what folding and the final
// reduction need: clmul<i, j>(a, b), the product of word i of a and word j of b;
// shift_left_bytes<n> and shift_right_bytes<n>, of the whole register; shift_words_left<n>, of
// each word; and top16(v), its last two bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crc16_fold_constants.h"
#include "crc16_kernels.h"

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

// The words of a constant register, lowest first.
template <std::size_t count>
struct register_words {
    std::uint64_t word[count];
};

// Returns the words of a register whose lanes hold the multiplier pairs in `pairs` in turn, the
// multiplier for a block's higher-degree half in the lane's low word, under that half.
template <std::size_t lanes, std::size_t count>
constexpr register_words<2 * lanes> lane_words(const crc16_fold::fold_multipliers (&pairs)[count])
{
    register_words<2 * lanes> words{};
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        words.word[2 * lane] = pairs[lane % count].higher_half;
        words.word[2 * lane + 1] = pairs[lane % count].lower_half;
    }
    return words;
}

// The words of several constant registers.
template <std::size_t words, std::size_t count>
struct register_list {
    register_words<words> reg[count];
};

// Returns, for each pair in `list`, the words of a register holding it in every lane.
template <std::size_t lanes, std::size_t count>
constexpr register_list<2 * lanes, count>
each_in_every_lane(const crc16_fold::multiplier_list<count>& list)
{
    register_list<2 * lanes, count> registers{};
    for (std::size_t i = 0; i < count; ++i) {
        const crc16_fold::fold_multipliers pair[1] = {list.pair[i]};
        registers.reg[i] = lane_words<lanes>(pair);
    }
    return registers;
}

// Returns a register holding, in every lane, the multipliers that move a block forward over
// `bits` bits of stream. Its words are worked out at compile time and loaded from memory.
template <typename Vector, unsigned bits>
Vector multipliers()
{
    static constexpr crc16_fold::fold_multipliers pair[1] = {crc16_fold::multipliers_for(bits)};
    static constexpr auto words = lane_words<sizeof(Vector) / block_bytes>(pair);
    return load<Vector>(words.word);
}

// Returns a register holding `reg` in its lowest 16 bits and zeros elsewhere: a reflected CRC
// starting from `reg` is one starting from 0 with `reg` XORed onto the first two bytes.
template <typename Vector>
Vector start(std::uint16_t reg)
{
    return Vector{reg};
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
    static Vector to_block(Vector v)
    {
        return v;
    }
    static std::uint16_t shorter(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
    {
        return crc16_portable(reg, data, length);
    }
};

// Returns the register that the block `f` leaves when fed from register 0, that is
// reflect(f * x^16 mod P), by Barrett's reduction: two folds bring the block below x^64, then
// the quotient by P comes from one multiplication by x^64 / P and is taken off with another.
// Each product of reflected values is one bit short (see crc16_fold_constants.h), which the
// shifts by one bit make up. All of it stays in vector registers.
template <typename Narrow>
std::uint16_t reduce(typename Narrow::vector f)
{
    using N = Narrow;
    using vector = typename Narrow::vector;
    static constexpr register_words<2> folds = {
        {crc16_fold::reflected_x_pow_mod_p(80 - 1), crc16_fold::reflected_x_pow_mod_p(64 - 1)}};
    static constexpr register_words<2> barrett = {
        {crc16_fold::reflected_barrett_quotient(), crc16_fold::reflected_polynomial()}};
    static constexpr register_words<2> degrees_16_and_up = {{0, (std::uint64_t{1} << 48) - 1}};
    // f * x^16 = f_high_degrees * x^80 + f_low_degrees * x^16: below x^80, in bits 48 to 127.
    const vector t = N::template clmul<0, 0>(f, load<vector>(folds.word)) ^
                     N::template shift_left_bytes<6>(N::template shift_right_bytes<8>(f));
    // Its terms from x^64 up, in bits 48 to 63, folded onto the rest: u, in the upper word.
    const vector u = N::template clmul<0, 1>(t, load<vector>(folds.word)) ^ t;
    // The quotient u / P is (u / x^16) * (x^64 / P) / x^48, exact for u below x^64.
    const vector quotient = N::template shift_words_left<1>(N::template clmul<1, 0>(
        u & load<vector>(degrees_16_and_up.word), load<vector>(barrett.word)));
    // The remainder, u minus quotient * P, is what is left below x^16: the top 16 bits.
    const vector remainder = u ^ N::template shift_words_left<1>(
                                     N::template clmul<0, 1>(quotient, load<vector>(barrett.word)));
    return N::top16(remainder);
}

// Returns the register for everything folded into `folded` followed by the `length` bytes at
// `data`: the folded block is congruent to the stream consumed so far, so its CRC from a zero
// register is that stream's, and the rest carries on from there.
template <typename Narrow>
std::uint16_t finish(typename Narrow::vector folded, const std::uint8_t* data, std::size_t length)
{
    using vector = typename Narrow::vector;
    const vector one_block = multipliers<vector, block_bytes * 8>();
    for (; length >= block_bytes; data += block_bytes, length -= block_bytes) {
        folded = Narrow::fold(folded, one_block, load<vector>(data));
    }
    const std::uint16_t reg = reduce<Narrow>(folded);
    return length == 0 ? reg : crc16_portable(reg, data, length);
}

// Returns the accumulators' stretch of stream, from `reg`, folded into one register, and moves
// `data` and `length` past it; `length` must be at least one stride.
template <typename Ops, std::size_t count>
typename Ops::vector fold_stride(std::uint16_t reg, const std::uint8_t*& data, std::size_t& length)
{
    using vector = typename Ops::vector;
    constexpr std::size_t width = sizeof(vector);
    constexpr std::size_t stride = width * count;
    // Independent accumulators hide the latency of the multiplier. The loops over them are
    // unrolled from the start, so that the compiler keeps every accumulator in a register
    // instead of an array on the stack.
    vector acc[count];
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
    // The accumulators hold consecutive stretches of the stream: all but the last are moved
    // forward to its end at once, so the multiplies do not wait on one another.
    static constexpr auto to_end =
        each_in_every_lane<width / block_bytes>(crc16_fold::multipliers_to_end<count>(width * 8));
    vector total = acc[count - 1];
#pragma GCC unroll 16
    for (std::size_t i = 0; i + 1 < count; ++i) {
        total = Ops::fold(acc[i], load<vector>(to_end.reg[i].word), total);
    }
    return total;
}

// Returns the register after feeding the `length` bytes at `data` into `reg`, with `accumulators`
// registers folded side by side over long inputs.
template <typename Ops, typename Narrow, std::size_t accumulators>
std::uint16_t fold_crc16(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    using vector = typename Ops::vector;
    constexpr std::size_t width = sizeof(vector);
    if (length < width) {
        return Ops::shorter(reg, data, length);
    }
    vector total;
    if (length >= width * accumulators) {
        total = fold_stride<Ops, accumulators>(reg, data, length);
    } else {
        // Too short for every accumulator: one register, folded forward one width at a time.
        total = load<vector>(data) ^ start<vector>(reg);
        data += width;
        length -= width;
    }
    const vector one_width = multipliers<vector, width * 8>();
    for (; length >= width; data += width, length -= width) {
        total = Ops::fold(total, one_width, load<vector>(data));
    }
    return finish<Narrow>(Ops::to_block(total), data, length);
}

} // namespace
