// Picks the kernel: the fastest one this CPU runs, decided once; the portable kernel always ships.
#include "crc16_kernels.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#if defined(__x86_64__)
#include "crc16_x86_cpu.h"
#endif
#if defined(__aarch64__)
#include "crc16_arm_cpu.h"
#endif

// The names are string literals, so the pointer stays valid for the whole run and must not be
// freed.
const char* crc16_kernel_name(crc16_kernel kernel)
{
    switch (kernel) {
    case crc16_kernel::bytewise: return "bytewise";
    case crc16_kernel::portable: return "portable";
    case crc16_kernel::pclmul: return "pclmul";
    case crc16_kernel::vpclmul256: return "vpclmul256";
    case crc16_kernel::vpclmul512: return "vpclmul512";
    case crc16_kernel::pmull: return "pmull";
    }
    // Reached only by a value that matches no enumerator, such as one cast from an integer.
    return "unknown";
}

// Every switch over the kernels names every value and has no default: a kernel left out is a
// compile error (-Werror=switch), not a silent fall back to a slow path.
bool crc16_kernel_available(crc16_kernel kernel)
{
    switch (kernel) {
    case crc16_kernel::bytewise:
    case crc16_kernel::portable: return true;
#if defined(__x86_64__)
    // Being compiled in is not enough for these three: the CPU running the program decides. The
    // checks for the other architecture are not even declared here, hence the preprocessor
    // branches.
    case crc16_kernel::pclmul: return cpu_has_pclmul();
    case crc16_kernel::vpclmul256: return cpu_has_vpclmul256();
    case crc16_kernel::vpclmul512: return cpu_has_vpclmul512();
    case crc16_kernel::pmull: return false;
#elif defined(__aarch64__)
    case crc16_kernel::pclmul:
    case crc16_kernel::vpclmul256:
    case crc16_kernel::vpclmul512: return false;
    case crc16_kernel::pmull: return cpu_has_pmull();
#else
    case crc16_kernel::pclmul:
    case crc16_kernel::vpclmul256:
    case crc16_kernel::vpclmul512:
    case crc16_kernel::pmull: return false;
#endif
    }
    // A value outside the enumeration counts as not available.
    return false;
}

namespace {

// The fast kernels, fastest first.
constexpr crc16_kernel by_speed[] = {crc16_kernel::vpclmul512, crc16_kernel::vpclmul256,
                                     crc16_kernel::pclmul, crc16_kernel::pmull};

} // namespace

// Depends only on its argument, so a choice can be tried for a CPU other than this one. The outer
// loop walks the speed order, so the order of `runnable` and duplicates in it do not matter:
// {pclmul, vpclmul256} gives vpclmul256.
crc16_kernel crc16_pick_kernel(std::span<const crc16_kernel> runnable)
{
    for (const crc16_kernel kernel : by_speed) {
        if (std::find(runnable.begin(), runnable.end(), kernel) != runnable.end()) {
            return kernel;
        }
    }
    // Also the answer for an empty list, or for one holding only bytewise, which is not among the
    // fast kernels.
    return crc16_kernel::portable;
}

crc16_kernel crc16_fastest_kernel()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together; later calls skip the CPU checks and return the stored choice.
    static const crc16_kernel chosen = [] {
        std::vector<crc16_kernel> runnable;
        // Only the fast kernels are probed; portable needs no entry, since picking falls back to
        // it.
        for (const crc16_kernel kernel : by_speed) {
            if (crc16_kernel_available(kernel)) {
                runnable.push_back(kernel);
            }
        }
        return crc16_pick_kernel(runnable);
    }();
    return chosen;
}

// The caller must pass a kernel that crc16_kernel_available accepts on this machine. Nothing is
// checked again here, so a kernel that is built in but unsupported by the CPU would run into an
// illegal instruction.
std::uint16_t crc16_update_with(crc16_kernel kernel, std::uint16_t reg, const std::uint8_t* data,
                                std::size_t length)
{
    switch (kernel) {
    case crc16_kernel::bytewise: return crc16_bytewise(reg, data, length);
    case crc16_kernel::portable: return crc16_portable(reg, data, length);
#if defined(__x86_64__)
    case crc16_kernel::pclmul: return crc16_pclmul(reg, data, length);
    case crc16_kernel::vpclmul256: return crc16_vpclmul256(reg, data, length);
    case crc16_kernel::vpclmul512: return crc16_vpclmul512(reg, data, length);
    // Leaving the switch leads to the abort below, so a wrong choice stops the program instead of
    // returning a wrong checksum.
    case crc16_kernel::pmull: break;
#elif defined(__aarch64__)
    case crc16_kernel::pclmul:
    case crc16_kernel::vpclmul256:
    case crc16_kernel::vpclmul512: break;
    case crc16_kernel::pmull: return crc16_pmull(reg, data, length);
#else
    case crc16_kernel::pclmul:
    case crc16_kernel::vpclmul256:
    case crc16_kernel::vpclmul512:
    case crc16_kernel::pmull: break;
#endif
    }
    // A kernel this build does not contain: crc16_kernel_available never offers it.
    std::abort();
}
