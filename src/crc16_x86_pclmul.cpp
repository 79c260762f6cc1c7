// Folding kernel for x86-64 CPUs with PCLMULQDQ. It lives in its own file because only this
// file is compiled with -mpclmul; the rest of the program must run on CPUs without it.
#include <immintrin.h>

#include "crc16_fold_constants.h"
#include "crc16_kernels.h"

namespace {

constexpr std::size_t block = 16;
constexpr std::size_t lanes = 8;
constexpr std::size_t stride = block * lanes;

// Returns the pair as a register: the low half's multiplier below, the high half's above.
__m128i pair_vector(crc16_fold::fold_pair pair)
{
    return _mm_set_epi64x(static_cast<long long>(pair.high_half),
                          static_cast<long long>(pair.low_half));
}

// Returns the multiplier pair that moves a block forward by `bits` bits of stream.
template <unsigned bits>
__m128i fold_distance()
{
    constexpr crc16_fold::fold_pair pair = crc16_fold::pair_for(bits);
    return pair_vector(pair);
}

// Returns a value congruent to `acc` moved forward by the distance that `k` encodes.
__m128i fold(__m128i acc, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11));
}

__m128i load(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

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
            acc[i] = load(data + i * block);
        }
        acc[0] = _mm_xor_si128(acc[0], start);
        data += stride;
        length -= stride;
        const __m128i k_stride = fold_distance<stride * 8>();
        for (; length >= stride; data += stride, length -= stride) {
            for (std::size_t i = 0; i < lanes; ++i) {
                acc[i] = _mm_xor_si128(fold(acc[i], k_stride), load(data + i * block));
            }
        }
        static constexpr auto combine = crc16_fold::combine_pairs<lanes>(block * 8);
        total = acc[lanes - 1];
        for (std::size_t i = 0; i + 1 < lanes; ++i) {
            total = _mm_xor_si128(total, fold(acc[i], pair_vector(combine[i])));
        }
    } else {
        total = _mm_xor_si128(load(data), start);
        data += block;
        length -= block;
    }
    for (; length >= block; data += block, length -= block) {
        total = _mm_xor_si128(fold(total, k_block), load(data));
    }

    // The folded block is congruent to everything consumed so far; its CRC from a zero
    // register is that of the consumed stream, and the tail carries on from there.
    reg = crc16_portable_block(static_cast<std::uint64_t>(_mm_cvtsi128_si64(total)),
                               static_cast<std::uint64_t>(
                                   _mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total))));
    return length == 0 ? reg : crc16_portable(reg, data, length);
}
