// What x86-64 offers the checksum: its kernels, fastest first, each with the CPU check that
// allows it. This file is compiled without any instruction-set flags, since the checks run
// before anything is known about the CPU.
#include "x86_64/x86_64_kernels.h"

#include <cpuid.h>

#include "kernels.h"

namespace crc {

namespace {

// Register state that the operating system must save for a kernel to use its registers, as
// bits of XCR0: SSE (XMM), AVX (the upper halves of YMM), and for AVX-512 the opmask registers
// and both halves of the upper ZMM state.
constexpr unsigned long long xmm_state = 1u << 1;
constexpr unsigned long long ymm_state = 1u << 2;
constexpr unsigned long long opmask_state = 1u << 5;
constexpr unsigned long long zmm_upper_halves_state = 1u << 6;
constexpr unsigned long long zmm_upper_registers_state = 1u << 7;
constexpr unsigned long long avx_state = xmm_state | ymm_state;
constexpr unsigned long long avx512_state =
    avx_state | opmask_state | zmm_upper_halves_state | zmm_upper_registers_state;
static_assert(avx_state == 0x6 && avx512_state == 0xE6);

// Returns the OS-enabled register state mask (XCR0); only valid when CPUID reports OSXSAVE.
unsigned long long read_xcr0()
{
    unsigned eax = 0;
    unsigned edx = 0;
    __asm__("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

// Returns whether CPUID reports PCLMULQDQ and VPCLMULQDQ and the OS saves all of `state` (an
// XCR0 mask), leaving leaf 7's EBX in `leaf7_ebx` for the caller's own feature bits.
bool has_vpclmul_with_state(unsigned long long state, unsigned& leaf7_ebx)
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 ||
        (ecx & bit_PCLMUL) == 0 || (read_xcr0() & state) != state) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_VPCLMULQDQ) == 0) {
        return false;
    }
    leaf7_ebx = ebx;
    return true;
}

// Returns whether the CPU has PCLMULQDQ.
bool cpu_has_pclmul()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
}

// Returns whether the CPU has 256-bit VPCLMULQDQ and AVX2 and the OS saves the YMM registers.
bool cpu_has_vpclmul256()
{
    unsigned leaf7_ebx = 0;
    return has_vpclmul_with_state(avx_state, leaf7_ebx) && (leaf7_ebx & bit_AVX2) != 0;
}

// Returns whether the CPU has 512-bit VPCLMULQDQ and the OS saves the AVX-512 registers.
bool cpu_has_vpclmul512()
{
    unsigned leaf7_ebx = 0;
    return has_vpclmul_with_state(avx512_state, leaf7_ebx) && (leaf7_ebx & bit_AVX512F) != 0;
}

constexpr kernel fastest_first[] = {
    {"vpclmul512", cpu_has_vpclmul512, crc16_vpclmul512},
    {"vpclmul256", cpu_has_vpclmul256, crc16_vpclmul256},
    {"pclmul", cpu_has_pclmul, crc16_pclmul},
};

} // namespace

std::span<const kernel> arch_kernels()
{
    return fastest_first;
}

} // namespace crc
