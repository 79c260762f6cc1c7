// Folding kernel for x86-64 CPUs with AVX2 and VPCLMULQDQ but no AVX-512: eight accumulators of
// two 128-bit lanes. Only this file is compiled with AVX2 enabled.
#include "x86_64/pclmul_ops.h"
#include "x86_64/x86_64_kernels.h"

namespace crc {

namespace {

struct x86_256_ops : x86_wide_ops {
    using vector = __m256i;

    static vector fold(vector acc, vector k, vector next)
    {
        return _mm256_clmulepi64_epi128(acc, k, 0x00) ^ _mm256_clmulepi64_epi128(acc, k, 0x11) ^
               next;
    }
    static vector last_lane(vector v)
    {
        return _mm256_blend_epi32(_mm256_setzero_si256(), v, 0xF0);
    }
    static __m128i xor_lanes(vector v)
    {
        return _mm256_castsi256_si128(v) ^ _mm256_extracti128_si256(v, 1);
    }
};

} // namespace

std::uint16_t crc16_vpclmul256(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    return fold_crc16<x86_256_ops, x86_block_ops, 8>(reg, data, length);
}

} // namespace crc
