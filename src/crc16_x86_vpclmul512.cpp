// Folding kernel for x86-64 CPUs with AVX-512 and VPCLMULQDQ: the same folding as the PCLMULQDQ
// kernel, four 128-bit blocks per instruction. Only this file is compiled with AVX-512 enabled.
#include "crc16_kernels.h"
#include "crc16_x86_fold.h"

namespace {

constexpr std::size_t wide = 64;
constexpr std::size_t lanes = 4;
constexpr std::size_t stride = wide * lanes;

// Returns `acc` folded forward by the distance in `k`, XORed with `next`, in each 128-bit lane.
__m512i fold_into(__m512i acc, __m512i k, __m512i next)
{
    constexpr int three_way_xor = 0x96;
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                     _mm512_clmulepi64_epi128(acc, k, 0x11), next, three_way_xor);
}

__m512i load(const std::uint8_t* p)
{
    return _mm512_loadu_si512(p);
}

} // namespace

std::uint16_t crc16_vpclmul512(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    if (length < stride) {
        return crc16_pclmul(reg, data, length);
    }
    __m512i acc[lanes];
    for (std::size_t i = 0; i < lanes; ++i) {
        acc[i] = load(data + i * wide);
    }
    // Starting from `reg` is starting from 0 with `reg` XORed onto the first two bytes.
    acc[0] = _mm512_xor_si512(acc[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(reg)));
    data += stride;
    length -= stride;

    const __m512i k_stride = _mm512_broadcast_i32x4(fold_distance<stride * 8>());
    for (; length >= stride; data += stride, length -= stride) {
        for (std::size_t i = 0; i < lanes; ++i) {
            acc[i] = fold_into(acc[i], k_stride, load(data + i * wide));
        }
    }

    // The registers hold consecutive stretches of the stream: all but the last are folded
    // forward to its end at once, so the multiplies do not wait on one another.
    static constexpr auto combine = crc16_fold::combine_pairs<lanes>(wide * 8);
    __m512i total = acc[lanes - 1];
    for (std::size_t i = 0; i + 1 < lanes; ++i) {
        total = fold_into(acc[i], _mm512_broadcast_i32x4(pair_vector(combine.pair[i])), total);
    }
    const __m512i k_wide = _mm512_broadcast_i32x4(fold_distance<wide * 8>());
    for (; length >= wide; data += wide, length -= wide) {
        total = fold_into(total, k_wide, load(data));
    }

    // Its four lanes are consecutive blocks: one multiply folds lanes 0 to 2 forward onto lane 3
    // (whose own multipliers are zero), and the lanes are then XORed together.
    static constexpr auto to_last = crc16_fold::combine_pairs<4>(block * 8);
    const __m512i k_lanes = _mm512_inserti64x4(
        _mm512_castsi256_si512(
            _mm256_set_m128i(pair_vector(to_last.pair[1]), pair_vector(to_last.pair[0]))),
        _mm256_set_m128i(pair_vector(to_last.pair[3]), pair_vector(to_last.pair[2])), 1);
    const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(total, k_lanes, 0x00),
                                           _mm512_clmulepi64_epi128(total, k_lanes, 0x11));
    __m128i folded = _mm_xor_si128(
        _mm_xor_si128(_mm512_castsi512_si128(moved), _mm512_extracti32x4_epi32(moved, 1)),
        _mm_xor_si128(_mm512_extracti32x4_epi32(moved, 2), _mm512_extracti32x4_epi32(total, 3)));
    const __m128i k_block = fold_distance<block * 8>();
    for (; length >= block; data += block, length -= block) {
        folded = fold_block_into(folded, k_block, load_block(data));
    }

    return finish(folded, data, length);
}
