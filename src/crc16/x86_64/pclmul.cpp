// Folding kernel for x86-64 CPUs with PCLMULQDQ: eight 128-bit accumulators. It lives in its
// own file because only this file is compiled with -mpclmul; the rest of the program must run
// on CPUs without it.
#include "x86_64/pclmul_ops.h"
#include "x86_64/x86_64_kernels.h"

namespace crc {

std::uint16_t crc16_pclmul(std::uint16_t reg, const std::uint8_t* data, std::size_t length)
{
    return fold_crc16<x86_block_ops, x86_block_ops, 8>(reg, data, length);
}

} // namespace crc
