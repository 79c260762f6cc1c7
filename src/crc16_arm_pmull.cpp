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

// Returns the multiplier pair that moves a block forward by `bits` bits of stream.
template <unsigned bits>
poly64x2_t fold_distance()
{
    constexpr std::uint64_t low = crc16_fold::for_low_half(bits);
    constexpr std::uint64_t high = crc16_fold::for_high_half(bits);
    return vreinterpretq_p64_u64(vcombine_u64(vcreate_u64(low), vcreate_u64(high)));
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
    if (length < 2 * stride) {
        return crc16_portable(reg, data, length);
    }
    uint8x16_t acc[lanes];
    for (std::size_t i = 0; i < lanes; ++i) {
        acc[i] = vld1q_u8(data + i * block);
    }
    // Starting from `reg` is starting from 0 with `reg` XORed onto the first two bytes.
    acc[0] = veorq_u8(acc[0], vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(reg), vcreate_u64(0))));
    data += stride;
    length -= stride;

    const poly64x2_t k_stride = fold_distance<stride * 8>();
    for (; length >= stride; data += stride, length -= stride) {
        for (std::size_t i = 0; i < lanes; ++i) {
            acc[i] = fold_into(acc[i], k_stride, vld1q_u8(data + i * block));
        }
    }

    const poly64x2_t k_block = fold_distance<block * 8>();
    uint8x16_t total = acc[0];
    for (std::size_t i = 1; i < lanes; ++i) {
        total = fold_into(total, k_block, acc[i]);
    }
    for (; length >= block; data += block, length -= block) {
        total = fold_into(total, k_block, vld1q_u8(data));
    }

    std::uint8_t folded[block];
    vst1q_u8(folded, total);
    return crc16_portable(crc16_portable(0, folded, block), data, length);
}
