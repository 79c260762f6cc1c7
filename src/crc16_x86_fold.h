// The 128-bit folding steps that the x86-64 kernels share. Everything here has internal linkage
// on purpose: each kernel file compiles its own copy under its own instruction-set flags, so the
// linker can never hand the AVX-512 kernel's copy to a kernel that must run without AVX-512.
#pragma once

#include <cstdint>
#include <immintrin.h>

#include "crc16_fold_constants.h"

namespace {

constexpr std::size_t block = 16;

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

// Returns the block `acc` folded forward by the distance in `k`, XORed with `next`.
__m128i fold_block_into(__m128i acc, __m128i k, __m128i next)
{
    return _mm_xor_si128(
        _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)),
        next);
}

__m128i load_block(const std::uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Returns the register for everything folded into `folded` followed by the `length` bytes at
// `tail`: the folded block is congruent to the stream consumed so far, so its CRC from a zero
// register is that stream's, and the tail carries on from there.
std::uint16_t finish(__m128i folded, const std::uint8_t* tail, std::size_t length)
{
    const std::uint16_t reg = crc16_portable_block(
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(folded)),
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(folded, folded))));
    return length == 0 ? reg : crc16_portable(reg, tail, length);
}

} // namespace
