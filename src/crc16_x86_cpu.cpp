#include "crc16_x86_cpu.h"

#include <cpuid.h>

namespace {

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

} // namespace

bool cpu_has_pclmul()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
}

bool cpu_has_vpclmul256()
{
    // XMM and YMM state.
    unsigned leaf7_ebx = 0;
    return has_vpclmul_with_state(0x6, leaf7_ebx) && (leaf7_ebx & bit_AVX2) != 0;
}

bool cpu_has_vpclmul512()
{
    // XMM, YMM, opmask and both halves of the ZMM registers.
    unsigned leaf7_ebx = 0;
    return has_vpclmul_with_state(0xE6, leaf7_ebx) && (leaf7_ebx & bit_AVX512F) != 0;
}
