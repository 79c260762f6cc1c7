// Folding kernel for x86-64 CPUs with PCLMULQDQ. It lives in its own file because only this
// file is compiled with -mpclmul; the rest of the program must run on CPUs without it.
#include "crc16_kernels.h"
#include "crc16_x86_fold.h"

namespace {

constexpr std::size_t lanes = 8;
constexpr std::size_t stride = block * lanes;

} // namespace

std::uint16_t crc16_pclmul(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    if (length < block) {
        return crc16_portable(reg, data, length);
    }
    // A reflected CRC starting from `reg` equals one starting from 0 with `reg` XORed onto the
    // first two bytes, low byte first.
    const __m128i start = _mm_cvtsi32_si128(reg);
    const __m128i k_block = fold_distance<block * 8>();
    __m128i total;
    if (length >= stride) {
        // Eight independent folds at a time hide the latency of the multiplier.
        __m128i acc[lanes];
        for (std::size_t i = 0; i < lanes; ++i) {
            acc[i] = load_block(data + i * block);
        }
        acc[0] = _mm_xor_si128(acc[0], start);
        data += stride;
        length -= stride;
        const __m128i k_stride = fold_distance<stride * 8>();
        for (; length >= stride; data += stride, length -= stride) {
            for (std::size_t i = 0; i < lanes; ++i) {
                acc[i] = fold_block_into(acc[i], k_stride, load_block(data + i * block));
            }
        }
        static constexpr auto combine = crc16_fold::combine_pairs<lanes>(block * 8);
        total = acc[lanes - 1];
        for (std::size_t i = 0; i + 1 < lanes; ++i) {
            total = fold_block_into(acc[i], pair_vector(combine.pair[i]), total);
        }
    } else {
        total = _mm_xor_si128(load_block(data), start);
        data += block;
        length -= block;
    }
    for (; length >= block; data += block, length -= block) {
        total = fold_block_into(total, k_block, load_block(data));
    }

    return finish(total, data, length);
}
