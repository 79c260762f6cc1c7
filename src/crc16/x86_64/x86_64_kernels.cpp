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

// The CPU features a kernel's file is compiled for, as CPUID bits, and the register state the
// operating system must save for it (an XCR0 mask). A flag such as -mavx2 lets the compiler use
// every instruction set it implies, not only the intrinsics written, so each list names them all.
struct cpu_features {
    unsigned leaf1_ecx;
    unsigned leaf7_ebx;
    unsigned leaf7_ecx;
    unsigned long long os_state;
};

// What -mavx2 and -mavx512f imply under GCC and Clang alike: SSE3 up to SSE4.2, POPCNT and AVX,
// whose registers the operating system saves only where it reports OSXSAVE.
constexpr unsigned sse3_to_avx =
    bit_SSE3 | bit_SSSE3 | bit_SSE4_1 | bit_SSE4_2 | bit_POPCNT | bit_AVX | bit_OSXSAVE;

// pclmul.cpp: -mpclmul.
constexpr cpu_features pclmul_features{bit_PCLMUL, 0, 0, 0};
// vpclmul256.cpp: -mpclmul -mavx2 -mvpclmulqdq.
constexpr cpu_features vpclmul256_features{sse3_to_avx | bit_PCLMUL, bit_AVX2, bit_VPCLMULQDQ,
                                           avx_state};
// vpclmul512.cpp: -mpclmul -mavx512f -mvpclmulqdq; Clang's -mavx512f brings FMA and F16C too.
constexpr cpu_features vpclmul512_features{sse3_to_avx | bit_PCLMUL | bit_FMA | bit_F16C,
                                           bit_AVX2 | bit_AVX512F, bit_VPCLMULQDQ, avx512_state};

// Returns whether CPUID reports every feature in `wanted` and the OS saves all of its state.
bool cpu_has(const cpu_features& wanted)
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 ||
        (ecx & wanted.leaf1_ecx) != wanted.leaf1_ecx) {
        return false;
    }
    // The OS-state mask is read only once CPUID has reported OSXSAVE, which every list with
    // state asks for.
    if (wanted.os_state != 0 && (read_xcr0() & wanted.os_state) != wanted.os_state) {
        return false;
    }
    if (wanted.leaf7_ebx == 0 && wanted.leaf7_ecx == 0) {
        return true;
    }
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 &&
           (ebx & wanted.leaf7_ebx) == wanted.leaf7_ebx &&
           (ecx & wanted.leaf7_ecx) == wanted.leaf7_ecx;
}

constexpr kernel fastest_first[] = {
    {"vpclmul512", [] { return cpu_has(vpclmul512_features); }, crc16_vpclmul512},
    {"vpclmul256", [] { return cpu_has(vpclmul256_features); }, crc16_vpclmul256},
    {"pclmul", [] { return cpu_has(pclmul_features); }, crc16_pclmul},
};

} // namespace

std::span<const kernel> arch_kernels()
{
    return fastest_first;
}

} // namespace crc
