// crc: appends a CRC-16 trailer to a file (-a) or verifies it (-c).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "crc_trailer.h"
#include "exit_status.h"
#include "file_content.h"
#include "file_open.h"

namespace {

enum class mode { add, check };

// Prints the usage text; every line ends in a carriage return before the newline.
void print_hint()
{
    std::puts("crc [-a | -c] filename\r");
    std::puts("-a: add crc\r");
    std::puts("-c: check crc\r");
}

// Gives every standard descriptor that the caller left closed /dev/null; false if one cannot be
// had. Otherwise the file would be opened as the lowest free descriptor, and a closed standard
// output would make it the file the result line is written into.
bool fill_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // Every lower descriptor is open by now, so /dev/null takes this very one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null != fd) {
            if (null >= 0) {
                ::close(null);
            }
            return false;
        }
    }
    return true;
}

// Closes `fd`, then prints `message` as a line; a failure after the open ends this way.
int close_and_fail(int fd, const char* message, int status)
{
    ::close(fd);
    std::puts(message);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Dispositions, not handlers: a file-size limit then fails the trailer's write with EFBIG,
    // which is cut back and reported, instead of killing crc with half a trailer written; and a
    // closed standard output cannot turn an append that succeeded into a failure status.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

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

    opened_file file;
    // Without a standard output of its own, crc cannot risk opening the file at all.
    const open_outcome outcome = fill_standard_descriptors() ? open_regular_file(file_name, file)
                                                             : open_outcome::open_failed;
    switch (outcome) {
    case open_outcome::opened: break;
    case open_outcome::open_failed:
        std::printf("file open error(file:%s)", file_name);
        return exit_status::open_failed;
    case open_outcome::not_regular:
        // Such a file has no content to protect: it is refused as a length of 0 would be.
        std::puts("file length error!\r");
        return exit_status::bad_length;
    case open_outcome::status_unavailable:
        std::puts("file read error!\r");
        return exit_status::read_failed;
    }
    const int fd = file.fd;
    const off_t size = file.status.st_size;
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
        selected == mode::add ? add_crc(file, content, length) : check_crc(content, length);
    release_content(content, length);
    ::close(fd);
    return status;
}
