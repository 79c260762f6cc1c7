// The list of every kernel, for the tests, the fuzzer and the benchmark: kept out of the crc16
// library, whose users may have no C++ runtime to allocate it from.
#include "kernels.h"

namespace crc {

std::vector<kernel> every_kernel()
{
    std::vector<kernel> all(arch_kernels().begin(), arch_kernels().end());
    all.push_back(portable_kernel);
    all.push_back(bytewise_kernel);
    return all;
}

} // namespace crc
