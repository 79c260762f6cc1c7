// What the 64-bit Arm CPU lets the folding kernel use.
#pragma once

// Returns whether the hardware capabilities `hwcap`, as the kernel reports them in AT_HWCAP,
// include the 64-bit polynomial multiply PMULL.
bool hwcap_has_pmull(unsigned long hwcap);

// Returns whether this CPU has PMULL, as the kernel reports it.
bool cpu_has_pmull();
