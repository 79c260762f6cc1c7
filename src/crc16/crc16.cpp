// crc16: the fastest kernel this CPU runs, with the all-zero rule on top.
#include "crc16/crc16.h"

#include "crc16/kernels.h"

namespace {

// Returns whether all `length` bytes at `data` are zero, ORing a block of bytes at a time so
// that the compiler can vectorise the inner loop.
bool all_zero(const std::uint8_t* data, std::size_t length)
{
    constexpr std::size_t chunk = 256;
    for (; length >= chunk; data += chunk, length -= chunk) {
        std::uint8_t any = 0;
        for (std::size_t i = 0; i < chunk; ++i) {
            any = static_cast<std::uint8_t>(any | data[i]);
        }
        if (any != 0) {
            return false;
        }
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (data[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

std::uint16_t crc16(const std::uint8_t* data, std::size_t length)
{
    const std::uint16_t reg = crc16_update_with(crc16_fastest_kernel(), 0, data, length);
    // Zero bytes alone always leave the register at 0, so only a CRC of 0 calls for a scan
    // of the input to tell an all-zero input from one whose remainder happens to be 0.
    if (reg == 0 && all_zero(data, length)) {
        return all_zero_crc;
    }
    return reg;
}
