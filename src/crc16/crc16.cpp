// crc16: the fastest kernel this CPU runs, with the all-zero rule on top. This is the one place
// that chooses among the kernels; each instruction-set folder only lists what it offers.
#include "crc16/crc16.h"

#include <atomic>

#include "kernels.h"

namespace crc {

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

const kernel& chosen_kernel()
{
    // The CPU does not change under a running program, so its checks are asked once and the
    // answer kept. Not in a function-local static that its initializer fills: that needs the
    // C++ runtime's guard, which a program built without it lacks. Threads that ask first at the
    // same time each make the choice, the same one, and the kernels it points to are constants,
    // so storing it twice is harmless and relaxed order is enough.
    static std::atomic<const kernel*> chosen{nullptr};
    const kernel* known = chosen.load(std::memory_order_relaxed);
    if (known == nullptr) {
        known = &portable_kernel;
        for (const kernel& fast : arch_kernels()) {
            if (fast.runs_here()) {
                known = &fast;
                break;
            }
        }
        chosen.store(known, std::memory_order_relaxed);
    }
    return *known;
}

crc16_state update_with(const kernel& k, crc16_state state, const std::uint8_t* data,
                        std::size_t length)
{
    const std::uint16_t reg = k.update(state.reg, data, length);
    // Zero bytes leave a register of 0 at 0 and any other register non-zero, so a non-zero
    // register settles the flag at once; only a register of 0 after input that has shown no
    // non-zero byte yet calls for a scan of this piece.
    const bool nonzero_seen = state.nonzero_seen || reg != 0 || !all_zero(data, length);
    return {reg, nonzero_seen};
}

crc16_state crc16_update(crc16_state state, const std::uint8_t* data, std::size_t length)
{
    return update_with(chosen_kernel(), state, data, length);
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t length)
{
    return crc16_final(crc16_update(crc16_state{}, data, length));
}

} // namespace crc
