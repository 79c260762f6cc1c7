// The kernel list of targets that have no instruction-set folder here: it is empty, and crc16
// runs the portable kernel, which is correct on every CPU.
#include "kernels.h"

namespace crc {

std::span<const kernel> arch_kernels()
{
    return {};
}

} // namespace crc
