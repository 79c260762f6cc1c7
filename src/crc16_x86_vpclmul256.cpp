// Folding kernel for x86-64 CPUs with AVX2 and VPCLMULQDQ but no AVX-512: eight accumulators of
// two 128-bit lanes. Only this file is compiled with AVX2 enabled.
#include "crc16_kernels.h"
#include "crc16_x86_fold.h"

namespace {

struct x86_256_ops {
    using vector = __m256i;

    static vector fold(vector acc, vector k, vector next)
    {
        return _mm256_clmulepi64_epi128(acc, k, 0x00) ^ _mm256_clmulepi64_epi128(acc, k, 0x11) ^
               next;
    }
    // The lower lane is the earlier block: it moves forward onto the upper one.
    static __m128i to_block(vector v)
    {
        return x86_block_ops::fold(_mm256_castsi256_si128(v),
                                   multipliers<__m128i, block_bytes * 8>(),
                                   _mm256_extracti128_si256(v, 1));
    }
    static std::uint16_t shorter(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
    {
        return crc16_pclmul(reg, data, length);
    }
};

} // namespace

std::uint16_t crc16_vpclmul256(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    return fold_crc16<x86_256_ops, x86_block_ops, 8>(reg, data, length);
}
