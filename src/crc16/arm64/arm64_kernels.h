// The folding kernel of 64-bit Arm, compiled with the crypto extension; it runs only after the
// CPU check that arm64_kernels.cpp pairs it with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crc {

// Folding with 64-bit polynomial multiplication (PMULL), eight accumulators.
std::uint16_t crc16_pmull(std::uint16_t reg, const std::uint8_t* data, std::size_t length);

} // namespace crc
