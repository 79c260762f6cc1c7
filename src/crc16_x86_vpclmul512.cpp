// Folding kernel for x86-64 CPUs with AVX-512 and VPCLMULQDQ: four accumulators of four
// 128-bit lanes. Only this file is compiled with AVX-512 enabled.
#include "crc16_kernels.h"
#include "crc16_x86_fold.h"

namespace {

// Supplies the vector operations that crc16_vpclmul512 hands to fold_crc16. Carry-less multiplies
// stay inside each 128-bit lane, so lanes meet only in to_block, whose result is an x86_block_ops
// vector.
struct x86_512_ops {
    using vector = __m512i;
    using narrow = x86_block_ops;
    static constexpr std::size_t width = 64;
    static constexpr std::size_t accumulators = 4;

    static vector load(const std::uint8_t* p)
    {
        // The unaligned load lets p have any alignment.
        return _mm512_loadu_si512(p);
    }
    static vector start(std::uint16_t reg)
    {
        // Zero extension keeps the register in lane 0; a plain cast would leave the upper 384 bits
        // undefined.
        return _mm512_zextsi128_si512(x86_block_ops::start(reg));
    }
    static vector bitwise_xor(vector a, vector b)
    {
        return _mm512_xor_si512(a, b);
    }
    static vector multipliers(crc16_fold::fold_multipliers m)
    {
        // All four lanes advance by the same distance, so they share one multiplier pair.
        return _mm512_broadcast_i32x4(x86_block_ops::multipliers(m));
    }
    static vector fold(vector acc, vector k, vector next)
    {
        // Truth table with bits 1, 2, 4 and 7 set: the result is 1 when an odd number of inputs
        // are 1.
        constexpr int three_way_xor = 0x96;
        // Selector 0x00 multiplies the low 64-bit halves of each lane and 0x11 the high halves.
        return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(acc, k, 0x00),
                                         _mm512_clmulepi64_epi128(acc, k, 0x11), next,
                                         three_way_xor);
    }
    // One multiply moves lanes 0 to 2 forward onto lane 3 (whose own multipliers are zero);
    // then halving the register twice XORs the four lanes together.
    static x86_block_ops::vector to_block(vector v)
    {
        static constexpr auto to_last = crc16_fold::multipliers_to_end<4>(block_bytes * 8);
        // Arguments run from the highest quadword down, so pair[0] comes last to land in lane 0.
        // Within a lane higher_half takes the low quadword, where selector 0x00 reads it.
        const __m512i k = _mm512_set_epi64(static_cast<long long>(to_last.pair[3].lower_half),
                                           static_cast<long long>(to_last.pair[3].higher_half),
                                           static_cast<long long>(to_last.pair[2].lower_half),
                                           static_cast<long long>(to_last.pair[2].higher_half),
                                           static_cast<long long>(to_last.pair[1].lower_half),
                                           static_cast<long long>(to_last.pair[1].higher_half),
                                           static_cast<long long>(to_last.pair[0].lower_half),
                                           static_cast<long long>(to_last.pair[0].higher_half));
        constexpr int three_way_xor = 0x96;
        // Mask 0xC0 keeps quadwords 6 and 7, which are lane 3. Its products are zero, so without
        // this term its data would be lost.
        const __m512i last_lane = _mm512_maskz_mov_epi64(0xC0, v);
        const __m512i moved = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(v, k, 0x00),
                                                        _mm512_clmulepi64_epi128(v, k, 0x11),
                                                        last_lane, three_way_xor);
        const __m256i halves =
            _mm256_xor_si256(_mm512_castsi512_si256(moved), _mm512_extracti64x4_epi64(moved, 1));
        return _mm_xor_si128(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    }
    static std::uint16_t shorter(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
    {
        return crc16_pclmul(reg, data, length);
    }
};

} // namespace

// The CPU must support AVX-512 and VPCLMULQDQ before this is called, or it stops on an illegal
// instruction.
std::uint16_t crc16_vpclmul512(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    return fold_crc16<x86_512_ops>(reg, data, length);
}
