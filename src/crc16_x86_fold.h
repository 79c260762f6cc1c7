// The 128-bit folding operations of PCLMULQDQ: the whole of the PCLMULQDQ kernel, and how the
// wider x86-64 kernels fold their last blocks. Included only by files compiled with -mpclmul.
#pragma once

#include <cstdint>
#include <immintrin.h>

#include "crc16_fold.h"

namespace {

struct x86_block_ops {
    using vector = __m128i;
    using narrow = x86_block_ops;
    static constexpr std::size_t width = 16;
    static constexpr std::size_t accumulators = 8;

    static vector load(const std::uint8_t* p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static vector start(std::uint16_t reg)
    {
        return _mm_cvtsi32_si128(reg);
    }
    static vector bitwise_xor(vector a, vector b)
    {
        return _mm_xor_si128(a, b);
    }
    // The multiplier for the higher-degree half sits under that half, in the low 64 bits.
    static vector multipliers(crc16_fold::fold_multipliers m)
    {
        return from_words(m.higher_half, m.lower_half);
    }
    static vector fold(vector acc, vector k, vector next)
    {
        return _mm_xor_si128(
            _mm_xor_si128(_mm_clmulepi64_si128(acc, k, 0x00), _mm_clmulepi64_si128(acc, k, 0x11)),
            next);
    }
    static vector to_block(vector v)
    {
        return v;
    }
    static vector from_words(std::uint64_t low, std::uint64_t high)
    {
        return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    }
    template <int i, int j>
    static vector clmul(vector a, vector b)
    {
        return _mm_clmulepi64_si128(a, b, i | j << 4);
    }
    static vector bitwise_and(vector a, vector b)
    {
        return _mm_and_si128(a, b);
    }
    template <int n>
    static vector shift_left_bytes(vector v)
    {
        return _mm_slli_si128(v, n);
    }
    template <int n>
    static vector shift_right_bytes(vector v)
    {
        return _mm_srli_si128(v, n);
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
    static std::uint16_t shorter(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
    {
        return crc16_portable(reg, data, length);
    }
};

} // namespace
