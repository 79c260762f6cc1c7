// The one way crc repeats a call on a descriptor: again after a signal interrupted it, and on
// after a short count, until the count asked for is done.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <fcntl.h>
#include <span>
#include <sys/types.h>
#include <unistd.h>

#include "unique_fd.h"

namespace crc_tool {

// Makes the system call `call` until a signal no longer interrupts it, and returns its result.
template <typename Call>
auto restarted(Call call)
{
    auto result = call();
    while (result == -1 && errno == EINTR) {
        result = call();
    }
    return result;
}

// Fills `into` from `fd`, at offset `at` or else from the descriptor's position, across short
// reads; false on a read error or when the file ends first.
inline bool read_exactly(int fd, std::span<std::uint8_t> into, std::optional<off_t> at = {})
{
    // POSIX leaves a count above SSIZE_MAX undefined, and some systems (qemu's emulation among
    // them) fail a single read of more than 2 GiB, so no read asks for more than 1 GiB.
    constexpr std::size_t most_per_read = std::size_t{1} << 30;
    for (std::size_t done = 0; done < into.size();) {
        std::uint8_t* const next = into.data() + done;
        const std::size_t want = std::min(into.size() - done, most_per_read);
        const ssize_t got = restarted([&] {
            return at ? ::pread(fd, next, want, *at + static_cast<off_t>(done))
                      : ::read(fd, next, want);
        });
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace crc_tool
