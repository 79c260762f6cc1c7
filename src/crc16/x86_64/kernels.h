// What x86-64 offers the checksum: the CPU checks, and the folding kernels they allow. Each
// kernel is compiled under its own instruction-set flags, and runs only after its check.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns whether the CPU has PCLMULQDQ.
bool cpu_has_pclmul();

// Returns whether the CPU has 256-bit VPCLMULQDQ and AVX2 and the OS saves the YMM registers.
bool cpu_has_vpclmul256();

// Returns whether the CPU has 512-bit VPCLMULQDQ and the OS saves the AVX-512 registers.
bool cpu_has_vpclmul512();

// Folding with 128-bit carry-less multiplication (PCLMULQDQ), eight accumulators.
std::uint16_t crc16_pclmul(std::uint16_t reg, const std::uint8_t* data, std::size_t length);

// Folding with 256-bit carry-less multiplication (AVX2 VPCLMULQDQ).
std::uint16_t crc16_vpclmul256(std::uint16_t reg, const std::uint8_t* data, std::size_t length);

// Folding with 512-bit carry-less multiplication (AVX-512 VPCLMULQDQ).
std::uint16_t crc16_vpclmul512(std::uint16_t reg, const std::uint8_t* data, std::size_t length);
