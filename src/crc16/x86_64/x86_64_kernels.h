// The folding kernels of x86-64. Each is compiled under its own instruction-set flags and runs
// only after the CPU check that x86_64_kernels.cpp pairs it with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc {

// Folding with 128-bit carry-less multiplication (PCLMULQDQ), eight accumulators.
std::uint16_t crc16_pclmul(std::uint16_t reg, const std::uint8_t* data, std::size_t length);

// Folding with 256-bit carry-less multiplication (AVX2 VPCLMULQDQ).
std::uint16_t crc16_vpclmul256(std::uint16_t reg, const std::uint8_t* data, std::size_t length);

// Folding with 512-bit carry-less multiplication (AVX-512 VPCLMULQDQ).
std::uint16_t crc16_vpclmul512(std::uint16_t reg, const std::uint8_t* data, std::size_t length);

} // namespace crc
