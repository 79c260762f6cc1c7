// crc: appends a CRC-16 trailer to a file (-a) or verifies it (-c).
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <variant>

#include "content_buffer.h"
#include "crc_trailer.h"
#include "memory_cgroup.h"
#include "opened_file.h"
#include "outcome.h"

namespace crc_tool {
namespace {

// How an outcome is shown on standard output.
enum class shown_as {
    usage,        // the usage text
    with_name,    // the text as a format for the file name, with no line end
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
// allocation failure and the mismatch share -6 on purpose: scripts rely on 250 for both.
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
    case outcome::open_failed: return {-4, shown_as::with_name, "file open error(file:%s)"};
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
    case shown_as::with_name: std::printf(row.text, name); break;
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

// Sets how the run takes the signals it can meet, the one place that does. Dispositions, not
// handlers: a file-size limit then fails a write with EFBIG, which is reported, instead of
// killing crc; a closed standard output cannot turn an append that succeeded into a failure
// status; and the SIGIO that announces the break of crc's write lease ends nothing, since the
// lease's state is asked for instead.
void set_signal_dispositions()
{
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGIO, SIG_IGN);
}

// Adds or checks the trailer of the file `name`: open, decide whether it may be changed, size,
// read, then add or check.
report run(mode selected, const char* name)
{
    or_outcome<opened_file> opened = opened_file::open(name, selected);
    opened_file* const file = std::get_if<opened_file>(&opened);
    if (file == nullptr) {
        return {*std::get_if<outcome>(&opened)};
    }
    // Another process has the file open: appending now would change it under that process.
    if (file->open_elsewhere()) {
        return {outcome::write_failed};
    }
    // Past its memory cgroup's limit the kernel does not fail an allocation: it kills crc while
    // the buffer is filled. So a content that the cgroup cannot hold is memory that cannot be had.
    const std::optional<std::size_t> size = file->content_size();
    if (!size || !memory_cgroup_holds(*size)) {
        return {outcome::allocation_failed};
    }
    content_buffer content(*size);
    if (!content.allocated()) {
        return {outcome::allocation_failed};
    }
    if (!file->read_content(content.bytes())) {
        return {outcome::read_failed};
    }
    return selected == mode::add ? add_crc(*file, content) : check_crc(*file, content.bytes());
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
} // namespace crc_tool

int main(int argc, char** argv)
{
    using namespace crc_tool;
    set_signal_dispositions();
    const or_outcome<mode> arguments = read_arguments(argc, argv);
    const mode* selected = std::get_if<mode>(&arguments);
    if (selected == nullptr) {
        return finish({*std::get_if<outcome>(&arguments)}, nullptr);
    }
    // The file and its content are released when run returns, before anything is printed.
    return finish(run(*selected, argv[2]), argv[2]);
}
