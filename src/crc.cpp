// crc: appends a CRC-16 trailer to a file (-a) or verifies it (-c).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "crc_trailer.h"
#include "exit_status.h"
#include "file_content.h"

namespace {

enum class mode { add, check };

// Prints the usage text; every line ends in a carriage return before the newline.
void print_hint()
{
    std::puts("crc [-a | -c] filename\r");
    std::puts("-a: add crc\r");
    std::puts("-c: check crc\r");
}

// Closes `fd`, then prints `message` as a line; a failure after the open ends this way.
int close_and_fail(int fd, const char* message, int status)
{
    ::close(fd);
    std::puts(message);
    return status;
}

// Returns the size of the file behind `fd`, or -1 when the status query fails.
off_t file_size(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        print_hint();
        return exit_status::wrong_argument_count;
    }
    mode selected{};
    if (std::strcmp(argv[1], "-a") == 0) {
        selected = mode::add;
    } else if (std::strcmp(argv[1], "-c") == 0) {
        selected = mode::check;
    } else {
        print_hint();
        return exit_status::unknown_option;
    }
    const char* file_name = argv[2];
    if (file_name[0] == '\0') {
        print_hint();
        return exit_status::empty_file_name;
    }

    // Read-write in both modes, so a file the caller may not change is refused by check mode too.
    const int fd = ::open(file_name, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::printf("file open error(file:%s)", file_name);
        return exit_status::open_failed;
    }
    const off_t size = file_size(fd);
    if (size < 0) {
        return close_and_fail(fd, "file read error!\r", exit_status::read_failed);
    }
    if (size < 2) {
        return close_and_fail(fd, "file length error!\r", exit_status::bad_length);
    }
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max()) {
        return close_and_fail(fd, "malloc error!\r", exit_status::allocation_failed);
    }
    const auto length = static_cast<std::size_t>(size);
    std::uint8_t* content = allocate_content(length);
    if (content == nullptr) {
        return close_and_fail(fd, "malloc error!\r", exit_status::allocation_failed);
    }
    if (!read_content(fd, content, length)) {
        release_content(content, length);
        return close_and_fail(fd, "file read error!\r", exit_status::read_failed);
    }

    const int status =
        selected == mode::add ? add_crc(fd, content, length) : check_crc(content, length);
    release_content(content, length);
    ::close(fd);
    return status;
}
