// The one list of kernels, and the choice among them: the fastest one this CPU runs, decided
// once; the portable kernel always ships. Adding a kernel means a value in crc16_kernel, its
// entry here, and its source in CMake's kernel list; the compiler refuses the first two apart,
// and the linker the last.
#include "crc16/kernels.h"

#include <cstdlib>
#include <iterator>
#include <vector>

#if defined(__x86_64__)
#include "crc16/x86_64/kernels.h"
#endif
#if defined(__aarch64__)
#include "crc16/arm64/kernels.h"
#endif

namespace {

using kernel_function = std::uint16_t (*)(std::uint16_t, const std::uint8_t*, std::size_t);

// What this build holds of a kernel: the check of whether the CPU runs it, and its code; neither
// for a kernel of another instruction set.
struct kernel_code {
    bool (*available)();
    kernel_function run;
};

bool always()
{
    return true;
}

constexpr kernel_code not_built{nullptr, nullptr};

#if defined(__x86_64__)
constexpr kernel_code pclmul{cpu_has_pclmul, crc16_pclmul};
constexpr kernel_code vpclmul256{cpu_has_vpclmul256, crc16_vpclmul256};
constexpr kernel_code vpclmul512{cpu_has_vpclmul512, crc16_vpclmul512};
#else
constexpr kernel_code pclmul = not_built;
constexpr kernel_code vpclmul256 = not_built;
constexpr kernel_code vpclmul512 = not_built;
#endif
#if defined(__aarch64__)
constexpr kernel_code pmull{cpu_has_pmull, crc16_pmull};
#else
constexpr kernel_code pmull = not_built;
#endif

struct kernel_entry {
    crc16_kernel kernel;
    const char* name;
    int rank; // of the kernels a CPU runs, the one of the highest rank is chosen
    kernel_code code;
};

constexpr kernel_entry registry[] = {
    {crc16_kernel::bytewise, "bytewise", 0, {always, crc16_bytewise}},
    {crc16_kernel::portable, "portable", 1, {always, crc16_portable}},
    {crc16_kernel::pclmul, "pclmul", 2, pclmul},
    {crc16_kernel::vpclmul256, "vpclmul256", 3, vpclmul256},
    {crc16_kernel::vpclmul512, "vpclmul512", 4, vpclmul512},
    {crc16_kernel::pmull, "pmull", 2, pmull},
};

constexpr bool indexed_by_kernel()
{
    for (std::size_t i = 0; i < std::size(registry); ++i) {
        if (registry[i].kernel != static_cast<crc16_kernel>(i)) {
            return false;
        }
    }
    return true;
}

static_assert(std::size(registry) == crc16_kernel_count, "every kernel needs one entry");
static_assert(indexed_by_kernel(), "entries stand in the order of crc16_kernel");

const kernel_entry& entry(crc16_kernel kernel)
{
    return registry[static_cast<std::size_t>(kernel)];
}

} // namespace

const char* crc16_kernel_name(crc16_kernel kernel)
{
    return entry(kernel).name;
}

bool crc16_kernel_available(crc16_kernel kernel)
{
    const kernel_code& code = entry(kernel).code;
    return code.available != nullptr && code.available();
}

crc16_kernel crc16_pick_kernel(std::span<const crc16_kernel> runnable)
{
    crc16_kernel best = crc16_kernel::portable;
    for (const crc16_kernel kernel : runnable) {
        if (entry(kernel).rank > entry(best).rank) {
            best = kernel;
        }
    }
    return best;
}

crc16_kernel crc16_fastest_kernel()
{
    static const crc16_kernel chosen = [] {
        std::vector<crc16_kernel> runnable;
        for (const crc16_kernel kernel : all_crc16_kernels) {
            if (crc16_kernel_available(kernel)) {
                runnable.push_back(kernel);
            }
        }
        return crc16_pick_kernel(runnable);
    }();
    return chosen;
}

std::uint16_t crc16_update_with(crc16_kernel kernel, std::uint16_t reg, const std::uint8_t* data,
                                std::size_t length)
{
    const kernel_function run = entry(kernel).code.run;
    if (run == nullptr) {
        // A kernel this build does not contain: crc16_kernel_available never offers it.
        std::abort();
    }
    return run(reg, data, length);
}
