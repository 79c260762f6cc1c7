// What 64-bit Arm offers the checksum: the CPU check, and the folding kernel it allows, which is
// compiled with the crypto extension and runs only after the check.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns whether the hardware capabilities `hwcap`, as the kernel reports them in AT_HWCAP,
// include the 64-bit polynomial multiply PMULL.
bool hwcap_has_pmull(unsigned long hwcap);

// Returns whether this CPU has PMULL, as the kernel reports it.
bool cpu_has_pmull();

// Folding with 64-bit polynomial multiplication (PMULL), eight accumulators.
std::uint16_t crc16_pmull(std::uint16_t reg, const std::uint8_t* data, std::size_t length);
