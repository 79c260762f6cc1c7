// Folding kernel for x86-64 CPUs with AVX2 and VPCLMULQDQ but no AVX-512: the same folding as
// the PCLMULQDQ kernel, two 128-bit blocks per instruction. Only this file is compiled with
// AVX2 enabled.
#include "crc16_kernels.h"
#include "crc16_x86_fold.h"

namespace {

constexpr std::size_t wide = 32;
constexpr std::size_t lanes = 8;
constexpr std::size_t stride = wide * lanes;

// Returns `acc` folded forward by the distance in `k`, XORed with `next`, in each 128-bit lane.
__m256i fold_into(__m256i acc, __m256i k, __m256i next)
{
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                                             _mm256_clmulepi64_epi128(acc, k, 0x11)),
                            next);
}

__m256i load(const std::uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

} // namespace

std::uint16_t crc16_vpclmul256(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    if (length < stride) {
        return crc16_pclmul(reg, data, length);
    }
    __m256i acc[lanes];
    for (std::size_t i = 0; i < lanes; ++i) {
        acc[i] = load(data + i * wide);
    }
    // Starting from `reg` is starting from 0 with `reg` XORed onto the first two bytes.
    acc[0] = _mm256_xor_si256(acc[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(reg)));
    data += stride;
    length -= stride;

    const __m256i k_stride = _mm256_broadcastsi128_si256(fold_distance<stride * 8>());
    for (; length >= stride; data += stride, length -= stride) {
        for (std::size_t i = 0; i < lanes; ++i) {
            acc[i] = fold_into(acc[i], k_stride, load(data + i * wide));
        }
    }

    // The registers hold consecutive stretches of the stream: all but the last are folded
    // forward to its end at once, so the multiplies do not wait on one another.
    static constexpr auto combine = crc16_fold::combine_pairs<lanes>(wide * 8);
    __m256i total = acc[lanes - 1];
    for (std::size_t i = 0; i + 1 < lanes; ++i) {
        total = fold_into(acc[i], _mm256_broadcastsi128_si256(pair_vector(combine.pair[i])), total);
    }
    const __m256i k_wide = _mm256_broadcastsi128_si256(fold_distance<wide * 8>());
    for (; length >= wide; data += wide, length -= wide) {
        total = fold_into(total, k_wide, load(data));
    }

    // Down to one 128-bit block: the two lanes are consecutive blocks of the stream.
    const __m128i k_block = fold_distance<block * 8>();
    __m128i folded =
        fold_block_into(_mm256_castsi256_si128(total), k_block, _mm256_extracti128_si256(total, 1));
    for (; length >= block; data += block, length -= block) {
        folded = fold_block_into(folded, k_block, load_block(data));
    }

    return finish(folded, data, length);
}
