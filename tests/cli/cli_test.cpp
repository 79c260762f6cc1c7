// The program as a user meets it: arguments in; exact standard output, exit status, an empty
// standard error, and the file's bytes out.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "blocked_reader.h"
#include "case_table.h"
#include "close_watch.h"
#include "crc_folder.h"
#include "crc_reference.h"
#include "expected_output.h"
#include "ci_fixture.h"
#include "run_crc.h"
#include "test_config.h"
#include "test_seed.h"
#include "unique_fd.h"

namespace {

using expected::abc_protected;
using expected::length_error;
using expected::usage;

// Returns `values` as a string of bytes.
std::string bytes(std::initializer_list<unsigned char> values)
{
    return {values.begin(), values.end()};
}

// Returns `text` with every `from` replaced by `to`.
std::string replace_all(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class CrcProcess : public CrcFolder {
protected:
    // Replaces {file} and {dir} with this test's file and folder.
    std::string expand(const std::string& text) const
    {
        return replace_all(replace_all(text, "{file}", file), "{dir}", folder);
    }
};

struct cli_case {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> content; // the file's bytes before the run; none: no file
    std::string expected_out;
    int expected_status;                       // as a shell sees it
    std::optional<std::string> expected_after; // none: the file is left as it was
};

using case_table::PrintTo;

class CliCases : public CrcProcess, public ::testing::WithParamInterface<cli_case> {};

TEST_P(CliCases, PrintsExitsAndLeavesTheFileAsExpected)
{
    const cli_case& c = GetParam();
    if (c.content) {
        write_file(file, *c.content);
    }
    std::vector<std::string> args;
    for (const auto& arg : c.args) {
        args.push_back(expand(arg));
    }
    const run_result result = run_crc(args);
    EXPECT_EQ(result.out, expand(c.expected_out));
    EXPECT_EQ(result.status, c.expected_status);
    EXPECT_EQ(result.err, "");
    const std::string before = c.content ? *c.content : "<missing>";
    EXPECT_EQ(read_file(file), c.expected_after ? *c.expected_after : before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliCases,
    ::testing::Values(
        // The two conventions of every Debian tool, each alone on the command line; anything
        // near them is a wrong argument list as before.
        cli_case{"help", {"--help"}, std::nullopt, usage, 0, {}},
        cli_case{"version", {"--version"}, std::nullopt, "crc " CRC_PROJECT_VERSION "\n", 0, {}},
        cli_case{"short_help", {"-h"}, std::nullopt, usage, 255, {}},
        cli_case{"short_version", {"-V"}, std::nullopt, usage, 255, {}},
        cli_case{"help_in_capitals", {"--HELP"}, std::nullopt, usage, 255, {}},
        cli_case{"help_abbreviated", {"--hel"}, std::nullopt, usage, 255, {}},
        cli_case{"help_before_a_file", {"--help", "{file}"}, "abc", usage, 254, {}},
        cli_case{"version_after_an_option",
                 {"-c", "--version"},
                 std::nullopt,
                 "file open error(file:--version)",
                 252,
                 {}},
        // Arguments: count, option, name, in that order of precedence.
        cli_case{"no_arguments", {}, std::nullopt, usage, 255, {}},
        cli_case{"option_only", {"-a"}, "abc", usage, 255, {}},
        cli_case{"three_arguments", {"-a", "{file}", "{file}"}, "abc", usage, 255, {}},
        cli_case{"unknown_option", {"-x", "{file}"}, "abc", usage, 254, {}},
        cli_case{"upper_case_option", {"-A", "{file}"}, "abc", usage, 254, {}},
        cli_case{"longer_option", {"-ab", "{file}"}, "abc", usage, 254, {}},
        cli_case{"double_dash_option", {"--a", "{file}"}, "abc", usage, 254, {}},
        cli_case{"option_without_dash", {"a", "{file}"}, "abc", usage, 254, {}},
        cli_case{"option_checked_before_name", {"-x", ""}, std::nullopt, usage, 254, {}},
        cli_case{"empty_name_check", {"-c", ""}, std::nullopt, usage, 253, {}},
        cli_case{"empty_name_add", {"-a", ""}, std::nullopt, usage, 253, {}},
        // Opening.
        cli_case{"missing_file",
                 {"-c", "{file}"},
                 std::nullopt,
                 "file open error(file:{file})",
                 252,
                 {}},
        cli_case{"name_with_format_directives",
                 {"-a", "{dir}/%s%n%x"},
                 std::nullopt,
                 "file open error(file:{dir}/%s%n%x)",
                 252,
                 {}},
        cli_case{
            "directory", {"-c", "{dir}"}, std::nullopt, "file open error(file:{dir})", 252, {}},
        // Length.
        cli_case{"empty_file_add", {"-a", "{file}"}, "", "file length error!\r\n", 251, {}},
        cli_case{"empty_file_check", {"-c", "{file}"}, "", "file length error!\r\n", 251, {}},
        cli_case{"one_byte_add", {"-a", "{file}"}, "x", "file length error!\r\n", 251, {}},
        cli_case{"one_byte_check", {"-c", "{file}"}, bytes({0}), "file length error!\r\n", 251, {}},
        // Add mode.
        cli_case{"add_abc", {"-a", "{file}"}, "abc", "crc=9738\r\n", 0, abc_protected},
        cli_case{"add_again_covers_first_trailer",
                 {"-a", "{file}"},
                 abc_protected,
                 "crc=8c3d\r\n",
                 0,
                 abc_protected + "\x8c\x3d"},
        cli_case{"add_all_zero",
                 {"-a", "{file}"},
                 bytes({0, 0, 0, 0}),
                 "crc=5678\r\n",
                 0,
                 bytes({0, 0, 0, 0, 0x56, 0x78})},
        cli_case{"add_two_bytes",
                 {"-a", "{file}"},
                 bytes({0, 1}),
                 "crc=c0c1\r\n",
                 0,
                 bytes({0, 1, 0xC0, 0xC1})},
        // Check mode.
        cli_case{"check_abc", {"-c", "{file}"}, abc_protected, "crc=9738,crc_file=9738\r\n", 0, {}},
        cli_case{"check_twice_protected",
                 {"-c", "{file}"},
                 abc_protected + "\x8c\x3d",
                 "crc=8c3d,crc_file=8c3d\r\n",
                 0,
                 {}},
        cli_case{"check_bare_trailer",
                 {"-c", "{file}"},
                 bytes({0x56, 0x78}),
                 "crc=5678,crc_file=5678\r\n",
                 0,
                 {}},
        cli_case{"check_bare_zero_trailer",
                 {"-c", "{file}"},
                 bytes({0, 0}),
                 "crc=5678,crc_file=0000\r\n",
                 250,
                 {}},
        cli_case{"check_changed_trailer",
                 {"-c", "{file}"},
                 "abc\x97\x39",
                 "crc=9738,crc_file=9739\r\n",
                 250,
                 {}},
        cli_case{"check_changed_content",
                 {"-c", "{file}"},
                 "abd\x97\x38",
                 "crc=5579,crc_file=9738\r\n",
                 250,
                 {}}),
    case_table::name_of);

TEST_F(CrcProcess, MegabyteFileRoundTrip)
{
    // Large enough for the wide kernels and a buffer of whole huge pages, with a partial last one.
    std::mt19937_64 random(test_seed());
    std::string content((std::size_t{3} << 20) + 1, '\0');
    for (auto& c : content) {
        c = static_cast<char>(random());
    }
    write_file(file, content);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
    const std::uint16_t crc = reference_crc16(bytes, content.size());
    char line[32];
    std::snprintf(line, sizeof line, "crc=%04x\r\n", crc);

    const run_result added = run_crc({"-a", file});
    EXPECT_EQ(added.out, line);
    EXPECT_EQ(added.status, 0);
    const std::string trailer{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)};
    EXPECT_EQ(read_file(file), content + trailer);

    std::snprintf(line, sizeof line, "crc=%04x,crc_file=%04x\r\n", crc, crc);
    const run_result checked = run_crc({"-c", file});
    EXPECT_EQ(checked.out, line);
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(checked.err + added.err, "");
}

TEST_F(CrcProcess, ClosedStandardOutputLeavesTheStatusToTheAppend)
{
    // As `crc -a f | head -c 0`: the reader is gone before the result line is printed.
    const auto stdout_to_closed_pipe = [] {
        int ends[2];
        if (::pipe(ends) != 0 || ::close(ends[0]) != 0 || ::dup2(ends[1], STDOUT_FILENO) < 0) {
            ::_exit(126);
        }
    };
    write_file(file, "abc");
    const run_result result = run_crc({"-a", file}, stdout_to_closed_pipe);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(file), abc_protected);
}

TEST_F(CrcProcess, CheckIsSeenByAFileWatcherAsACloseAfterWriting)
{
    // Check mode opens the file for writing and writes nothing: inotify reports the close of a
    // descriptor opened for writing, and no change.
    write_file(file, abc_protected);
    const unique_fd watcher(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(watcher.get(), 0);
    ASSERT_GE(::inotify_add_watch(watcher.get(), file.c_str(),
                                  IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY),
              0);
    const run_result result = run_crc({"-c", file});
    EXPECT_EQ(result.out, expected::checked);
    EXPECT_EQ(result.status, 0);
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watcher.get(), events, sizeof events);
    ASSERT_GT(got, 0) << "no event at all";
    int closed_after_writing = 0;
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        EXPECT_EQ(event->mask & IN_MODIFY, 0u) << "the file was written";
        closed_after_writing += (event->mask & IN_CLOSE_WRITE) != 0 ? 1 : 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    EXPECT_EQ(closed_after_writing, 1);
    EXPECT_EQ(read_file(file), abc_protected);
}

// Drops to the unprivileged user nobody when running as root, where file modes do not bind.
void become_nobody_if_root()
{
    if (::geteuid() != 0) {
        return;
    }
    constexpr gid_t nobody_group = 65534;
    constexpr uid_t nobody_user = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_group) != 0 || ::setuid(nobody_user) != 0) {
        ::_exit(126);
    }
}

// Returns whether the terminal behind the master `fd` has been hung up.
bool hung_up(int fd)
{
    pollfd state{fd, POLLIN, 0};
    return ::poll(&state, 1, 0) > 0 && (state.revents & POLLHUP) != 0;
}

// A name that crc must refuse in both modes, and what tells whether crc left it alone. What the
// name leads to lives as long as `left_alone` does.
struct refused_target {
    std::string path = {};
    std::function<bool()> left_alone = {}; // false once crc has opened or changed what is there
    std::string program = crc_path();      // the crc to run, one that `as_caller` may start
    std::function<void()> as_caller = {};
    std::string cannot_be_made = {};    // why this machine has no such target; "" when it has
    std::string not_in_this_build = {}; // why this kind of build cannot stage it; "" when it can
};

struct refused_case {
    const char* name;
    std::string expected_out; // {file} stands for the target's path
    int expected_status;
    std::function<refused_target(const std::string& folder)> make;
};

// A FIFO in `folder` with a reader waiting on it.
refused_target fifo_with_reader(const std::string& folder)
{
    // Opening the FIFO for reading and writing, as crc opens files, would wake the reader and
    // hand it whatever crc wrote.
    const std::string fifo = folder + "/pipe";
    EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto reader = std::make_shared<const BlockedReader>(fifo);
    // Had crc opened the FIFO, the reader's open would have returned before crc exited.
    return {fifo, [reader] { return !reader->woken_within(200); }};
}

// A pseudo-terminal, told apart by its master.
refused_target pseudo_terminal(const std::string&)
{
    // A pseudo-terminal's master sees a hang-up once its terminal has been opened and closed
    // again, so it tells whether crc opened the device at all.
    const auto master =
        std::make_shared<const unique_fd>(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master->get() < 0 || ::grantpt(master->get()) != 0 || ::unlockpt(master->get()) != 0) {
        return {.cannot_be_made = "no pseudo-terminals here"};
    }
    EXPECT_FALSE(hung_up(master->get())) << "hung up before crc ran";
    return {::ptsname(master->get()), [master] { return !hung_up(master->get()); }};
}

// A protected image that its caller, nobody when the tests run as root, may not write.
refused_target read_only_file(const std::string& folder)
{
    // The folder under test may sit where nobody cannot reach, so run a copy from ours.
    const std::string program = folder + "/crc";
    std::filesystem::copy_file(crc_path(), program);
    const std::string image = folder + "/image.bin";
    write_file(image, abc_protected);
    EXPECT_EQ(::chmod(image.c_str(), 0444), 0);
    return {image, [image] { return read_file(image) == abc_protected; }, program,
            become_nobody_if_root};
}

// The file open at `fd`, written with a protected image and named through /proc. Reached only
// that way, a memfd or a deleted file has nothing a later check could find: crc refuses it as it
// refuses a file not on storage.
refused_target unnamed(unique_fd fd)
{
    EXPECT_GE(fd.get(), 0);
    EXPECT_EQ(::pwrite(fd.get(), abc_protected.data(), abc_protected.size(), 0), 5);
    const auto held = std::make_shared<const unique_fd>(std::move(fd));
    const std::string name =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(held->get());
    // Held open here, the file is closed after writing only if crc opened it to write.
    const auto watch = std::make_shared<const close_watch>(name);
    return {name, [held, watch] {
                char after[8] = {};
                return ::pread(held->get(), after, sizeof after, 0) == 5 &&
                       std::string(after, 5) == abc_protected && watch->closes_after_writing() == 0;
            }};
}

// A file in memory that no folder holds.
refused_target memfd(const std::string&)
{
    return unnamed(unique_fd(::memfd_create("image", MFD_CLOEXEC)));
}

// A file in `folder` that is still open but no longer has a name.
refused_target deleted_file(const std::string& folder)
{
    const std::string path = folder + "/deleted.bin";
    unique_fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_EQ(::unlink(path.c_str()), 0);
    return unnamed(std::move(fd));
}

// A socket bound in `folder`, listening, that nobody has connected to.
refused_target bound_socket(const std::string& folder)
{
    const std::string path = folder + "/socket";
    const auto listening = std::make_shared<const unique_fd>(
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    EXPECT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listening->get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    EXPECT_EQ(::listen(listening->get(), 1), 0);
    // Nobody connected: accepting finds no one waiting.
    return {path, [listening] {
                const int accepted = ::accept4(listening->get(), nullptr, nullptr, SOCK_CLOEXEC);
                return accepted < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            }};
}

// A copy of a program in `folder`, running until the target goes: the kernel refuses to open a
// program that is running for writing.
refused_target running_program(const std::string& folder)
{
    const std::string program = folder + "/program";
    std::filesystem::copy_file("/bin/sleep", program);
    const std::string before = read_file(program);
    int executed[2];
    EXPECT_EQ(::pipe2(executed, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(program.c_str(), "program", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(executed[1]);
    // The pipe's end closes with the exec: from then on the program is running.
    char none = 0;
    EXPECT_EQ(::read(executed[0], &none, 1), 0);
    ::close(executed[0]);
    const auto running = std::shared_ptr<const pid_t>(new pid_t(pid), [](const pid_t* p) {
        ::kill(*p, SIGKILL);
        ::waitpid(*p, nullptr, 0);
        delete p;
    });
    return {program, [running, program, before] {
                return ::kill(*running, 0) == 0 && read_file(program) == before;
            }};
}

// A protected image, and a caller that may have no more files open than it already has and the
// one crc opens to look at the name.
refused_target too_many_files_open(const std::string& folder)
{
    if (emulated_build || sanitized_build) {
        return {.not_in_this_build = "the emulator or the sanitizers open files of their own, "
                                     "which a tiny limit breaks"};
    }
    const std::string image = folder + "/image.bin";
    write_file(image, abc_protected);
    const auto few_files = [] {
        // As a shell starts it: descriptors 0 to 2 only, whatever the test runner left open.
        ::close_range(3, ~0U, 0);
        const rlimit cap{4, 4};
        if (::setrlimit(RLIMIT_NOFILE, &cap) != 0) {
            ::_exit(126);
        }
    };
    return {.path = image,
            .left_alone = [image] { return read_file(image) == abc_protected; },
            .as_caller = few_files};
}

class Refused : public CrcProcess, public ::testing::WithParamInterface<refused_case> {};

TEST_P(Refused, InBothModesAndLeftAlone)
{
    const refused_case& c = GetParam();
    const refused_target target = c.make(folder);
    if (!target.not_in_this_build.empty()) {
        GTEST_SKIP() << target.not_in_this_build;
    }
    if (!target.cannot_be_made.empty()) {
        SKIP_UNLESS_IN_CI(target.cannot_be_made);
    }
    for (const char* option : {"-c", "-a"}) {
        const run_result result =
            run_program(command_for(target.program), {option, target.path}, target.as_caller);
        EXPECT_EQ(result.out, replace_all(c.expected_out, "{file}", target.path)) << option;
        EXPECT_EQ(result.status, c.expected_status) << option;
        EXPECT_EQ(result.err, "") << option;
    }
    EXPECT_TRUE(target.left_alone()) << "crc opened or changed " << target.path;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    ::testing::Values(
        refused_case{"fifo", length_error, 251, fifo_with_reader},
        refused_case{"terminal", length_error, 251, pseudo_terminal},
        refused_case{"read_only_file", "file open error(file:{file})", 252, read_only_file},
        refused_case{"memfd", length_error, 251, memfd},
        refused_case{"deleted_file", length_error, 251, deleted_file},
        refused_case{"socket", length_error, 251, bound_socket},
        refused_case{"running_program", "file open error(file:{file})", 252, running_program},
        refused_case{"too_many_files_open", "file open error(file:{file})", 252,
                     too_many_files_open}),
    case_table::name_of);

TEST_F(CrcProcess, BufferThatCannotBeAllocatedIsReported)
{
    if (sanitized_build || emulated_build) {
        GTEST_SKIP() << "the sanitizer or the emulator reserves more address space than the limit";
    }
    // A sparse 1 GiB file whose buffer does not fit a 256 MiB address space.
    write_file(file, "");
    std::filesystem::resize_file(file, std::uintmax_t{1} << 30);
    const auto limit_address_space = [] {
        const rlimit cap{256u << 20, 256u << 20};
        if (::setrlimit(RLIMIT_AS, &cap) != 0) {
            ::_exit(126);
        }
    };
    const run_result result = run_crc({"-c", file}, limit_address_space);
    EXPECT_EQ(result.out, "malloc error!\r\n");
    EXPECT_EQ(result.status, 250);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(std::filesystem::file_size(file), std::uintmax_t{1} << 30);
}

} // namespace
