/*
 * Manages a malloc block for file content and fills it from a descriptor by repeated reads.
 */
#include "file_content.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

std::uint8_t* allocate_content(std::size_t size)
{
    return static_cast<std::uint8_t*>(std::malloc(size));
}

void release_content(std::uint8_t* content, std::size_t /*size*/)
{
    std::free(content);
}

bool read_content(int fd, std::uint8_t* content, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, content + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended early; only the first done bytes of content were filled.
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}
