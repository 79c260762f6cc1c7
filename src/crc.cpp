// crc: appends a CRC-16 trailer to a file (-a) or verifies it (-c).
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>
#include <variant>

#include "crc_trailer.h"
#include "file_content.h"
#include "opened_file.h"
#include "outcome.h"
#include "unique_fd.h"

namespace {

// How an outcome is shown on standard output.
enum class shown_as {
    usage,        // the usage text
    named,        // the text as a format for the file name, with no line end
    line,         // the text, then a newline
    crc,          // the text as a format for the CRC appended
    crc_and_file, // the text as a format for the CRC computed and the one stored
    version,      // the text as a format for the version
    nothing,      // nothing at all
};

struct outcome_row {
    int status; // what main returns; a POSIX shell sees 256 plus a negative value
    shown_as form;
    const char* text;
};

// Every outcome with its status and what it prints, the one place either is decided. The
// allocation failure and the mismatch share -6 on purpose: scripts have always seen 250 for both.
constexpr outcome_row row_of(outcome what)
{
    constexpr const char* checked = "crc=%04x,crc_file=%04x\r\n";
    switch (what) {
    case outcome::added: return {0, shown_as::crc, "crc=%04x\r\n"};
    case outcome::matched: return {0, shown_as::crc_and_file, checked};
    case outcome::mismatched: return {-6, shown_as::crc_and_file, checked};
    case outcome::help_asked: return {0, shown_as::usage, nullptr};
    case outcome::version_asked: return {0, shown_as::version, "crc %s\n"};
    case outcome::wrong_argument_count: return {-1, shown_as::usage, nullptr};
    case outcome::unknown_option: return {-2, shown_as::usage, nullptr};
    case outcome::empty_file_name: return {-3, shown_as::usage, nullptr};
    case outcome::open_failed: return {-4, shown_as::named, "file open error(file:%s)"};
    // Printed, the message would go into the very file crc leaves alone.
    case outcome::output_into_file: return {-4, shown_as::nothing, nullptr};
    case outcome::nothing_to_protect: return {-5, shown_as::line, "file length error!\r"};
    case outcome::allocation_failed: return {-6, shown_as::line, "malloc error!\r"};
    case outcome::read_failed: return {-7, shown_as::line, "file read error!\r"};
    case outcome::write_failed: return {-8, shown_as::line, "file write error!\r"};
    case outcome::left_behind: return {-9, shown_as::line, "file restore error!\r"};
    }
    // Every value has its row above, as -Werror=switch holds it; none other is ever made.
    __builtin_unreachable();
}

// Prints the usage text; every line ends in a carriage return before the newline.
void print_hint()
{
    std::puts("crc [-a | -c] filename\r");
    std::puts("-a: add crc\r");
    std::puts("-c: check crc\r");
}

// Prints what `result` shows for the file `name` and returns its exit status.
int finish(const report& result, const char* name)
{
    const outcome_row row = row_of(result.what);
    switch (row.form) {
    case shown_as::usage: print_hint(); break;
    case shown_as::named: std::printf(row.text, name); break;
    case shown_as::line: std::puts(row.text); break;
    case shown_as::crc: std::printf(row.text, static_cast<unsigned>(result.crc)); break;
    case shown_as::crc_and_file:
        std::printf(row.text, static_cast<unsigned>(result.crc),
                    static_cast<unsigned>(result.stored));
        break;
    case shown_as::version: std::printf(row.text, CRC_VERSION); break;
    case shown_as::nothing: break;
    }
    return row.status;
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
        // Every lower descriptor is open by now, so /dev/null takes this very one, for good.
        unique_fd null(::open("/dev/null", O_RDWR));
        if (null.get() != fd) {
            return false;
        }
        null.release();
    }
    return true;
}

// Opens the file `name`, loads its content and adds or checks its trailer.
report process_file(mode selected, const char* name)
{
    // Without a standard output of its own, crc cannot risk opening the file at all.
    if (!fill_standard_descriptors()) {
        return {outcome::open_failed};
    }
    const or_outcome<opened_file> opened = opened_file::open(name, selected);
    if (const outcome* failure = std::get_if<outcome>(&opened)) {
        return {*failure};
    }
    const opened_file* const file = std::get_if<opened_file>(&opened);
    const off_t size = file->size();
    if (size < 2) {
        return {outcome::nothing_to_protect};
    }
    // Another process has the file open: appending now would change it under that process.
    if (file->lease_state() == lease::busy) {
        return {outcome::write_failed};
    }
    if (static_cast<std::uint64_t>(size) > std::numeric_limits<std::size_t>::max()) {
        return {outcome::allocation_failed};
    }
    const content_buffer content(static_cast<std::size_t>(size));
    if (!content.allocated()) {
        return {outcome::allocation_failed};
    }
    if (selected == mode::check) {
        file->wait_for_write_under_way();
    }
    file->forget_cached_content();
    if (!read_content(file->fd(), content.bytes())) {
        return {outcome::read_failed};
    }
    if (selected == mode::add) {
        return add_crc(*file, content.bytes());
    }
    // A file written while it was read may have been read part old and part new: a state it
    // never held, whose trailer could still match.
    if (!file->unchanged_since_open()) {
        return {outcome::read_failed};
    }
    return check_crc(content.bytes());
}

// Reads the command line: the mode it asks for, or the outcome that ends the run already.
or_outcome<mode> read_arguments(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        return outcome::help_asked;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        return outcome::version_asked;
    }
    if (argc != 3) {
        return outcome::wrong_argument_count;
    }
    const bool add = std::strcmp(argv[1], "-a") == 0;
    if (!add && std::strcmp(argv[1], "-c") != 0) {
        return outcome::unknown_option;
    }
    if (argv[2][0] == '\0') {
        return outcome::empty_file_name;
    }
    return add ? mode::add : mode::check;
}

} // namespace

int main(int argc, char** argv)
{
    // Dispositions, not handlers: a file-size limit then fails a write with EFBIG, which is
    // reported, instead of killing crc; and a closed standard output cannot turn an append that
    // succeeded into a failure status.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    const or_outcome<mode> selected = read_arguments(argc, argv);
    if (const outcome* early = std::get_if<outcome>(&selected)) {
        return finish({*early}, nullptr);
    }
    // The file and its content are released when process_file returns, before anything is
    // printed.
    return finish(process_file(*std::get_if<mode>(&selected), argv[2]), argv[2]);
}
