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

} // namespace

bool cpu_has_pclmul()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
}

bool cpu_has_vpclmul_avx512()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0 ||
        (ecx & bit_PCLMUL) == 0) {
        return false;
    }
    // XMM, YMM, opmask and both halves of the ZMM registers must all be saved by the OS.
    constexpr unsigned long long avx512_state = 0xE6;
    if ((read_xcr0() & avx512_state) != avx512_state) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & bit_AVX512F) != 0 && (ecx & bit_VPCLMULQDQ) != 0;
}
