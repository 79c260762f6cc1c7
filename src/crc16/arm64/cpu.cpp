/*
 * Reads AT_HWCAP and tests its PMULL bit.
 */
#include "crc16/arm64/kernels.h"

#include <asm/hwcap.h>
#include <sys/auxv.h>

bool hwcap_has_pmull(unsigned long hwcap)
{
    return (hwcap & HWCAP_PMULL) != 0;
}

bool cpu_has_pmull()
{
    // A missing entry reads as 0, giving false.
    return hwcap_has_pmull(::getauxval(AT_HWCAP));
}
