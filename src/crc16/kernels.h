// The interchangeable kernels that advance a CRC-16/ARC register over a buffer. Each returns
// the register after feeding `length` bytes at `data` into `reg`; none applies the all-zero rule,
// which crc16 adds on top. All kernels give the same result; they differ only in speed.
// registry.cpp lists them all, with their names, CPU checks, code and ranks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

enum class crc16_kernel {
    bytewise,
    portable,
    pclmul,
    vpclmul256,
    vpclmul512,
    pmull,
    count // not a kernel: the number of kernels, which the registry must match
};

inline constexpr std::size_t crc16_kernel_count = static_cast<std::size_t>(crc16_kernel::count);

// Every kernel, for tests and benchmarks that go through them all.
inline constexpr std::array<crc16_kernel, crc16_kernel_count> all_crc16_kernels = [] {
    std::array<crc16_kernel, crc16_kernel_count> all{};
    for (std::size_t i = 0; i < all.size(); ++i) {
        all[i] = static_cast<crc16_kernel>(i);
    }
    return all;
}();

// Returns the kernel's short name, as benchmarks and test listings show it.
const char* crc16_kernel_name(crc16_kernel kernel);

// Returns whether this build and this CPU can run `kernel`.
bool crc16_kernel_available(crc16_kernel kernel);

// Returns the fastest of the `runnable` kernels, or the portable one when none is faster.
crc16_kernel crc16_pick_kernel(std::span<const crc16_kernel> runnable);

// Returns the fastest kernel this CPU can run, chosen on the first call and kept.
crc16_kernel crc16_fastest_kernel();

// Runs `kernel`, which must be available, over the buffer.
std::uint16_t crc16_update_with(crc16_kernel kernel, std::uint16_t reg, const std::uint8_t* data,
                                std::size_t length);

// One table lookup per byte: the byte-wise form of the bit-at-a-time definition, and the
// oracle that the other kernels are fuzzed against.
std::uint16_t crc16_bytewise(std::uint16_t reg, const std::uint8_t* data, std::size_t length);

// Slicing-by-16: sixteen table lookups per sixteen bytes, fourteen of them independent of the
// register, so consecutive steps overlap. Runs on any CPU.
std::uint16_t crc16_portable(std::uint16_t reg, const std::uint8_t* data, std::size_t length);
