// Folding kernel for 64-bit Arm CPUs with PMULL: eight 128-bit accumulators. Only this file is
// compiled with the crypto extension, since boards without it must still run the rest of the
// program.
#include <arm_neon.h>

#include "arm64/arm64_kernels.h"
#include "fold.h"

namespace crc {

namespace {

struct arm64_block_ops : block_ops<arm64_block_ops> {
    using vector = uint64x2_t;

    template <int i, int j>
    static vector clmul(vector a, vector b)
    {
        return vreinterpretq_u64_p128(vmull_p64(vgetq_lane_p64(vreinterpretq_p64_u64(a), i),
                                                vgetq_lane_p64(vreinterpretq_p64_u64(b), j)));
    }
    template <int n>
    static vector shift_words_left(vector v)
    {
        return vshlq_n_u64(v, n);
    }
    static std::uint16_t top16(vector v)
    {
        return vgetq_lane_u16(vreinterpretq_u16_u64(v), 7);
    }
};

} // namespace

std::uint16_t crc16_pmull(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    return fold_crc16<arm64_block_ops, arm64_block_ops, 8>(reg, data, length);
}

} // namespace crc
