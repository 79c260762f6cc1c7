// libFuzzer target: every kernel this CPU runs, slicing included, must agree with the byte-wise
// kernel (the definition's table form, held against the bit loop by the unit tests) on any
// input, from any starting register and at any alignment; and the checksum over two pieces,
// cut anywhere, must be the checksum of the whole, the all-zero rule included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kernels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    // The first bytes choose the starting register and how far into the rest to begin.
    const auto reg = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    const std::size_t skip = data[2] % 64u < size - 3 ? data[2] % 64u : 0;
    const std::uint8_t* input = data + 3 + skip;
    const std::size_t length = size - 3 - skip;

    static const std::vector<crc::kernel> kernels = crc::every_kernel();
    const std::uint16_t expected = crc::crc16_bytewise(reg, input, length);
    for (const crc::kernel& k : kernels) {
        if (k.runs_here() && k.update(reg, input, length) != expected) {
            std::abort();
        }
    }

    // The starting register's bytes also choose where the input is cut in two.
    const std::size_t cut = reg % (length + 1);
    const bool any_nonzero = std::any_of(input, input + length, [](std::uint8_t b) { return b; });
    const std::uint16_t whole =
        any_nonzero ? crc::crc16_bytewise(0, input, length) : crc::all_zero_crc;
    for (const crc::kernel& k : kernels) {
        if (!k.runs_here()) {
            continue;
        }
        const crc::crc16_state head = crc::update_with(k, crc::crc16_state{}, input, cut);
        const crc::crc16_state both = crc::update_with(k, head, input + cut, length - cut);
        if (crc::crc16_final(both) != whole) {
            std::abort();
        }
    }
    return 0;
}
