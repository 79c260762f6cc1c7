// What 64-bit Arm offers the checksum: its kernel with the CPU check that allows it. Many
// boards' cores lack the crypto extension (the Raspberry Pi 3 and 4 among them), so the check
// is the kernel's own report, not an assumption about the architecture.
#include "arm64/arm64_kernels.h"

#include <asm/hwcap.h>
#include <sys/auxv.h>

#include "kernels.h"

namespace crc {

namespace {

// Returns whether the CPU has the 64-bit polynomial multiply PMULL, as Linux reports it.
bool cpu_has_pmull()
{
    return (::getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
}

constexpr kernel fastest_first[] = {
    {"pmull", cpu_has_pmull, crc16_pmull},
};

} // namespace

std::span<const kernel> arch_kernels()
{
    return fastest_first;
}

} // namespace crc
