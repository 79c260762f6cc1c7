// What the x86-64 CPU and its operating system let the folding kernels use.
#pragma once

// Returns whether the CPU has PCLMULQDQ.
bool cpu_has_pclmul();

// Returns whether the CPU has 256-bit VPCLMULQDQ and AVX2 and the OS saves the YMM registers.
bool cpu_has_vpclmul256();

// Returns whether the CPU has 512-bit VPCLMULQDQ and the OS saves the AVX-512 registers.
bool cpu_has_vpclmul512();
