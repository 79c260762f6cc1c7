// Folding kernel for x86-64 CPUs with AVX-512 and VPCLMULQDQ: four accumulators of four
// 128-bit lanes. Only this file is compiled with AVX-512 enabled.
#include "x86_64/pclmul_ops.h"
#include "x86_64/x86_64_kernels.h"

namespace crc {

namespace {

struct x86_512_ops : x86_wide_ops {
    using vector = __m512i;

    static vector fold(vector acc, vector k, vector next)
    {
        constexpr int three_way_xor = 0x96;
        return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                         _mm512_clmulepi64_epi128(acc, k, 0x11), next,
                                         three_way_xor);
    }
    static vector last_lane(vector v)
    {
        constexpr __mmask8 last_two_words = 0xC0;
        return _mm512_maskz_mov_epi64(last_two_words, v);
    }
    // Halving the register twice XORs the four lanes together.
    static __m128i xor_lanes(vector v)
    {
        const __m256i halves = _mm512_castsi512_si256(v) ^ _mm512_extracti64x4_epi64(v, 1);
        return _mm256_castsi256_si128(halves) ^ _mm256_extracti128_si256(halves, 1);
    }
};

} // namespace

std::uint16_t crc16_vpclmul512(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    return fold_crc16<x86_512_ops, x86_block_ops, 4>(reg, data, length);
}

} // namespace crc
