// The kernels behind crc16, as the library's own code, its tests, the fuzzer and the benchmark
// see them. Every kernel returns the register after feeding `length` bytes at `data` into `reg`;
// none applies the all-zero rule, which crc16 adds on top. All give the same result and differ
// only in speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crc16/crc16.h"

namespace crc {

using kernel_function = std::uint16_t (*)(std::uint16_t reg, const std::uint8_t* data,
                                          std::size_t length);

// One kernel as a list names it: what benchmarks and test listings call it, whether this CPU
// runs it (as the CPU and the operating system report), and its code.
struct kernel {
    const char* name;
    bool (*runs_here)();
    kernel_function update;
};

// One table lookup per byte: the byte-wise form of the bit-at-a-time definition, and the
// oracle that the other kernels are fuzzed against.
std::uint16_t crc16_bytewise(std::uint16_t reg, const std::uint8_t* data, std::size_t length);

// Slicing-by-16: sixteen table lookups per sixteen bytes, fourteen of them independent of the
// register, so consecutive steps overlap. Runs on any CPU, and is what crc16 falls back to.
std::uint16_t crc16_portable(std::uint16_t reg, const std::uint8_t* data, std::size_t length);

// The two kernels that run on any CPU, as the lists name them.
inline bool runs_everywhere()
{
    return true;
}
inline constexpr kernel portable_kernel{"portable", runs_everywhere, crc16_portable};
inline constexpr kernel bytewise_kernel{"bytewise", runs_everywhere, crc16_bytewise};

// Returns the kernels of this build's instruction-set folder, fastest first; none on targets
// without one.
std::span<const kernel> arch_kernels();

// Returns the kernel crc16 runs: the first of arch_kernels() that this CPU runs, or the portable
// kernel; chosen on the first call and kept.
const kernel& chosen_kernel();

// Returns `state` after the `length` bytes at `data`, run through `k`: crc16_update with the
// kernel of the caller's choice.
crc16_state update_with(const kernel& k, crc16_state state, const std::uint8_t* data,
                        std::size_t length);

// Returns every kernel this build has, fastest first: arch_kernels(), then the portable and the
// byte-wise kernel. Tests, the fuzzer and the benchmark go through them all; it is theirs alone
// (every_kernel.cpp, outside the library), so the library needs no allocator.
std::vector<kernel> every_kernel();

} // namespace crc
