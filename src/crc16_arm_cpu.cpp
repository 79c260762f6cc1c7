/*
 * Detects PMULL from the capability bits the kernel hands each process, without trying the
 * instruction.
 */
#include "crc16_arm_cpu.h"

#include <asm/hwcap.h>
#include <sys/auxv.h>

bool cpu_has_pmull()
{
    return (::getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
}
