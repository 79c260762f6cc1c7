// The whole-file load of `crc -c` alone, the yardstick that benchmarks/compare_cksum.sh times crc
// against: open the file, take its size, get crc's content buffer for it and fill it, then exit
// with no checksum. Built and linked as crc is, so that both start alike.
// Usage: crc_load_only FILE
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

#include "content_buffer.h"
#include "descriptor.h"

int main(int argc, char** argv)
{
    using crc_tool::content_buffer;
    using crc_tool::read_exactly;
    using crc_tool::unique_fd;

    if (argc != 2) {
        std::puts("usage: crc_load_only FILE");
        return 2;
    }
    const unique_fd fd(::open(argv[1], O_RDONLY | O_CLOEXEC));
    struct stat found {};
    if (!fd.valid() || ::fstat(fd.get(), &found) != 0) {
        std::puts("cannot open the file");
        return 1;
    }
    const content_buffer content(static_cast<std::size_t>(found.st_size));
    if (!content.allocated() || !read_exactly(fd.get(), content.bytes())) {
        std::puts("cannot load the file");
        return 1;
    }
    return 0;
}
