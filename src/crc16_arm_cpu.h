// What the 64-bit Arm CPU lets the folding kernel use.
#pragma once

// Returns whether the CPU has the 64-bit polynomial multiply PMULL, as the kernel reports it.
bool cpu_has_pmull();
