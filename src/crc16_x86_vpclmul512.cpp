// Folding kernel for x86-64 CPUs with AVX-512 and VPCLMULQDQ: the same folding as the PCLMULQDQ
// kernel, four 128-bit blocks per instruction. Only this file is compiled with AVX-512 enabled.
#include <immintrin.h>

#include "crc16_fold_constants.h"
#include "crc16_kernels.h"

namespace {

constexpr std::size_t block = 16;
constexpr std::size_t wide = 64;
constexpr std::size_t lanes = 4;
constexpr std::size_t stride = wide * lanes;

// Returns the multiplier pair for a fold over `bits` bits, repeated in all four 128-bit lanes.
template <unsigned bits>
__m512i fold_distance()
{
    constexpr std::uint64_t high = crc16_fold::for_high_half(bits);
    constexpr std::uint64_t low = crc16_fold::for_low_half(bits);
    return _mm512_broadcast_i32x4(
        _mm_set_epi64x(static_cast<long long>(high),
                       static_cast<long long>(low)));
}

// Returns `acc` folded forward by the distance in `k`, XORed with `next`, in each 128-bit lane.
__m512i fold_into(__m512i acc, __m512i k, __m512i next)
{
    constexpr int three_way_xor = 0x96;
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                     _mm512_clmulepi64_epi128(acc, k, 0x11), next, three_way_xor);
}

// Returns the 128-bit block `acc` folded forward by the distance in `k`, XORed with `next`.
__m128i fold_block_into(__m128i acc, __m128i k, __m128i next)
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)),
        next);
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

    const __m512i k_stride = fold_distance<stride * 8>();
    for (; length >= stride; data += stride, length -= stride) {
        for (std::size_t i = 0; i < lanes; ++i) {
            acc[i] = fold_into(acc[i], k_stride, load(data + i * wide));
        }
    }

    const __m512i k_wide = fold_distance<wide * 8>();
    __m512i total = acc[0];
    for (std::size_t i = 1; i < lanes; ++i) {
        total = fold_into(total, k_wide, acc[i]);
    }
    for (; length >= wide; data += wide, length -= wide) {
        total = fold_into(total, k_wide, load(data));
    }

    // Down to one 128-bit block: the four lanes are consecutive blocks of the stream.
    const __m128i k_block = _mm512_castsi512_si128(fold_distance<block * 8>());
    __m128i folded = _mm512_castsi512_si128(total);
    const __m128i rest[] = {_mm512_extracti32x4_epi32(total, 1),
                            _mm512_extracti32x4_epi32(total, 2),
                            _mm512_extracti32x4_epi32(total, 3)};
    for (const __m128i next : rest) {
        folded = fold_block_into(folded, k_block, next);
    }
    for (; length >= block; data += block, length -= block) {
        folded = fold_block_into(folded, k_block,
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(data)));
    }

    alignas(16) std::uint8_t bytes[block];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), folded);
    return crc16_portable(crc16_portable(0, bytes, block), data, length);
}
