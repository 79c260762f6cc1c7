// Folding kernel for 64-bit Arm CPUs with PMULL: eight 128-bit accumulators. Only this file is
// compiled with the crypto extension, since boards without it must still run the rest of the
// program.
#include <arm_neon.h>

#include "crc16_fold.h"
#include "crc16_kernels.h"

namespace {

// Holds no state: the folding template calls these static functions on values, so the kernel
// differs from other 128-bit ones only in its intrinsics.
struct arm_block_ops {
    using vector = uint8x16_t;
    using narrow = arm_block_ops;
    static constexpr std::size_t width = 16;
    static constexpr std::size_t accumulators = 8;

    static vector load(const std::uint8_t* p)
    {
        return vld1q_u8(p);
    }
    static vector start(std::uint16_t reg)
    {
        // The register lands on the first two stream bytes, low byte first: 0x1234 gives bytes 34
        // 12 and then fourteen zeros, which leave the rest of the block unchanged under XOR.
        return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(reg), vcreate_u64(0)));
    }
    static vector bitwise_xor(vector a, vector b)
    {
        return veorq_u8(a, b);
    }
    // The multiplier for the higher-degree half goes in lane 0, under that half.
    static vector multipliers(crc16_fold::fold_multipliers m)
    {
        return from_words(m.higher_half, m.lower_half);
    }
    static vector fold(vector acc, vector k, vector next)
    {
        // Each half meets only the multiplier in its own lane; crossing the lanes would move a
        // half by the wrong power of x.
        return veorq_u8(veorq_u8(clmul<0, 0>(acc, k), clmul<1, 1>(acc, k)), next);
    }
    static vector to_block(vector v)
    {
        return v;
    }
    static vector from_words(std::uint64_t low, std::uint64_t high)
    {
        return vreinterpretq_u8_u64(vcombine_u64(vcreate_u64(low), vcreate_u64(high)));
    }
    template <int i, int j>
    static vector clmul(vector a, vector b)
    {
        // The lane numbers are template parameters because the lane intrinsics accept only
        // compile-time constants.
        return vreinterpretq_u8_p128(vmull_p64(vgetq_lane_p64(vreinterpretq_p64_u8(a), i),
                                               vgetq_lane_p64(vreinterpretq_p64_u8(b), j)));
    }
    static vector bitwise_and(vector a, vector b)
    {
        return vandq_u8(a, b);
    }
    template <int n>
    static vector shift_left_bytes(vector v)
    {
        // Takes 16 bytes from the pair (zeros, v) starting at byte 16 - n: for n = 6, six zeros
        // and then bytes 0 to 9 of v. The index must stay within 0 to 15, so n = 0 would not
        // compile.
        return vextq_u8(vdupq_n_u8(0), v, 16 - n);
    }
    template <int n>
    static vector shift_right_bytes(vector v)
    {
        // Here v comes first in the pair: n = 8 yields bytes 8 to 15 of v followed by eight zeros.
        return vextq_u8(v, vdupq_n_u8(0), n);
    }
    template <int n>
    static vector shift_words_left(vector v)
    {
        // Bits shifted out of the low word are lost, not carried into the high word.
        return vreinterpretq_u8_u64(vshlq_n_u64(vreinterpretq_u64_u8(v), n));
    }
    static std::uint16_t top16(vector v)
    {
        return vgetq_lane_u16(vreinterpretq_u16_u8(v), 7);
    }
    static std::uint16_t shorter(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
    {
        return crc16_portable(reg, data, length);
    }
};

} // namespace

std::uint16_t crc16_pmull(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    // Needs a CPU with PMULL, which is not checked here; elsewhere the multiply is an illegal
    // instruction.
    return fold_crc16<arm_block_ops>(reg, data, length);
}
