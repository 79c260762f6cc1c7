// Folding kernel for 64-bit Arm CPUs with PMULL, the same folding as the x86-64 PCLMULQDQ
// kernel (see crc16_fold_constants.h). Only this file is compiled with the crypto extension,
// since boards without it must still run the rest of the program.
#include <arm_neon.h>

#include "crc16_fold_constants.h"
#include "crc16_kernels.h"

namespace {

constexpr std::size_t block = 16;
constexpr std::size_t lanes = 8;
constexpr std::size_t stride = block * lanes;

// Returns the pair as a register: the low half's multiplier in lane 0, the high half's in lane 1.
poly64x2_t pair_vector(crc16_fold::fold_pair pair)
{
    return vreinterpretq_p64_u64(
        vcombine_u64(vcreate_u64(pair.low_half), vcreate_u64(pair.high_half)));
}

// Returns the multiplier pair that moves a block forward by `bits` bits of stream.
template <unsigned bits>
poly64x2_t fold_distance()
{
    constexpr crc16_fold::fold_pair pair = crc16_fold::pair_for(bits);
    return pair_vector(pair);
}

// Returns `acc` folded forward by the distance in `k`, XORed with `next`.
uint8x16_t fold_into(uint8x16_t acc, poly64x2_t k, uint8x16_t next)
{
    const poly64x2_t a = vreinterpretq_p64_u8(acc);
    const poly128_t low = vmull_p64(vgetq_lane_p64(a, 0), vgetq_lane_p64(k, 0));
    const poly128_t high = vmull_high_p64(a, k);
    return veorq_u8(veorq_u8(vreinterpretq_u8_p128(low), vreinterpretq_u8_p128(high)), next);
}

} // namespace

std::uint16_t crc16_pmull(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    if (length < block) {
        return crc16_portable(reg, data, length);
    }
    // Starting from `reg` is starting from 0 with `reg` XORed onto the first two bytes.
    const uint8x16_t start = vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(reg), vcreate_u64(0)));
    const poly64x2_t k_block = fold_distance<block * 8>();
    uint8x16_t total;
    if (length >= stride) {
        // Eight independent folds at a time hide the latency of the multiplier.
        uint8x16_t acc[lanes];
        for (std::size_t i = 0; i < lanes; ++i) {
            acc[i] = vld1q_u8(data + i * block);
        }
        acc[0] = veorq_u8(acc[0], start);
        data += stride;
        length -= stride;
        const poly64x2_t k_stride = fold_distance<stride * 8>();
        for (; length >= stride; data += stride, length -= stride) {
            for (std::size_t i = 0; i < lanes; ++i) {
                acc[i] = fold_into(acc[i], k_stride, vld1q_u8(data + i * block));
            }
        }
        static constexpr auto combine = crc16_fold::combine_pairs<lanes>(block * 8);
        total = acc[lanes - 1];
        for (std::size_t i = 0; i + 1 < lanes; ++i) {
            total = fold_into(acc[i], pair_vector(combine.pair[i]), total);
        }
    } else {
        total = veorq_u8(vld1q_u8(data), start);
        data += block;
        length -= block;
    }
    for (; length >= block; data += block, length -= block) {
        total = fold_into(total, k_block, vld1q_u8(data));
    }

    // The folded block is congruent to everything consumed so far; its CRC from a zero
    // register is that of the consumed stream, and the tail carries on from there.
    const uint64x2_t words = vreinterpretq_u64_u8(total);
    reg = crc16_portable_block(vgetq_lane_u64(words, 0), vgetq_lane_u64(words, 1));
    return length == 0 ? reg : crc16_portable(reg, data, length);
}
