// The 128-bit folding operations of PCLMULQDQ: the whole of the PCLMULQDQ kernel, and how the
// wider x86-64 kernels fold their last blocks. Included only by files compiled with -mpclmul.
#pragma once

#include <cstdint>
#include <immintrin.h>

#include "fold.h"

namespace crc {

namespace {

struct x86_block_ops : block_ops<x86_block_ops> {
    using vector = __m128i;

    template <int i, int j>
    static vector clmul(vector a, vector b)
    {
        return _mm_clmulepi64_si128(a, b, i | j << 4);
    }
    template <int n>
    static vector shift_words_left(vector v)
    {
        return _mm_slli_epi64(v, n);
    }
    static std::uint16_t top16(vector v)
    {
        return static_cast<std::uint16_t>(_mm_extract_epi16(v, 7));
    }
};

// What the wider x86-64 kernels share: inputs shorter than one of their registers are folded
// 128 bits at a time, compiled into each of them rather than called in the PCLMULQDQ kernel,
// which saves a call and a switch between instruction encodings.
struct x86_wide_ops {
    static std::uint16_t shorter(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
    {
        return fold_crc16<x86_block_ops, x86_block_ops, 1>(reg, data, length);
    }
};

} // namespace

} // namespace crc
