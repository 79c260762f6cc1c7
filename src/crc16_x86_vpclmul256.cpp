// Folding kernel for x86-64 CPUs with AVX2 and VPCLMULQDQ but no AVX-512: eight accumulators of
// two 128-bit lanes. Only this file is compiled with AVX2 enabled.
#include "crc16_kernels.h"
#include "crc16_x86_fold.h"

namespace {

struct x86_256_ops {
    using vector = __m256i;
    using narrow = x86_block_ops;
    static constexpr std::size_t width = 32;
    static constexpr std::size_t accumulators = 8;

    static vector load(const std::uint8_t* p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static vector start(std::uint16_t reg)
    {
        return _mm256_zextsi128_si256(x86_block_ops::start(reg));
    }
    static vector bitwise_xor(vector a, vector b)
    {
        return _mm256_xor_si256(a, b);
    }
    static vector multipliers(crc16_fold::fold_multipliers m)
    {
        return _mm256_broadcastsi128_si256(x86_block_ops::multipliers(m));
    }
    static vector fold(vector acc, vector k, vector next)
    {
        return _mm256_xor_si256(_mm256_xor_si256(_mm256_clmulepi64_epi128(acc, k, 0x00),
                                                 _mm256_clmulepi64_epi128(acc, k, 0x11)),
                                next);
    }
    // The lower lane is the earlier block: it moves forward onto the upper one.
    static x86_block_ops::vector to_block(vector v)
    {
        constexpr crc16_fold::fold_multipliers one_block =
            crc16_fold::multipliers_for(block_bytes * 8);
        return x86_block_ops::fold(_mm256_castsi256_si128(v), x86_block_ops::multipliers(one_block),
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
    return fold_crc16<x86_256_ops>(reg, data, length);
}
