#include "run_crc.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "unique_fd.h"

namespace {

// Reads both pipes to their end together, so that neither child stream can block the other; the
// caller keeps and closes them.
void drain(int out_fd, int err_fd, std::string& out, std::string& err)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fds[i].fd = -1; // poll passes over it from now on
                --open_count;
            }
        }
    }
}

// Returns the read and the write end of a new pipe, each of which closes itself.
std::pair<unique_fd, unique_fd> make_pipe()
{
    int ends[2];
    if (::pipe(ends) != 0) {
        throw std::runtime_error("pipe failed");
    }
    return {unique_fd(ends[0]), unique_fd(ends[1])};
}

} // namespace

run_result run_program(const std::vector<std::string>& command,
                       const std::vector<std::string>& args, const std::function<void()>& setup)
{
    auto [out_read, out_write] = make_pipe();
    auto [err_read, err_write] = make_pipe();
    std::vector<char*> argv;
    for (const auto& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::dup2(out_write.get(), STDOUT_FILENO);
        ::dup2(err_write.get(), STDERR_FILENO);
        for (unique_fd* end : {&out_read, &out_write, &err_read, &err_write}) {
            end->reset();
        }
        // As a user's shell starts it: whatever this test process ignores or blocks, crc
        // starts with the default actions, so a test cannot hide what a signal would do. GNU
        // make, for one, starts its commands with the C library's two reserved signals ignored,
        // which the library's own sigaction may not touch, so the kernel is asked directly. A
        // zeroed kernel sigaction is the default action with no flags and an empty mask,
        // whatever its layout on this architecture.
        for (int signal_number = 1; signal_number < _NSIG; ++signal_number) {
            if (signal_number != SIGKILL && signal_number != SIGSTOP) {
                const unsigned long default_action[8] = {};
                static_assert(SIG_DFL == nullptr);
                ::syscall(SYS_rt_sigaction, signal_number, default_action, nullptr,
                          sizeof(std::uint64_t));
            }
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (setup) {
            setup();
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // Only the child may hold the write ends, or the reads below would never see their end.
    out_write.reset();
    err_write.reset();
    run_result result;
    drain(out_read.get(), err_read.get(), result.out, result.err);
    int wait_status = 0;
    while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return result;
}

std::string crc_path()
{
    return CRC_PATH;
}

std::vector<std::string> command_for(const std::string& program)
{
    std::vector<std::string> command;
    // CRC_TEST_LAUNCHER, when set, names a program (old_kernel, say) that starts the one under
    // test, and the emulator behind it, in the conditions it makes.
    const char* outer = std::getenv("CRC_TEST_LAUNCHER");
    for (const char* words : {outer ? outer : "", CRC_LAUNCHER}) {
        std::istringstream launcher(words);
        for (std::string word; launcher >> word;) {
            command.push_back(word);
        }
    }
    command.push_back(program);
    return command;
}

bool kernel_without_statx()
{
    const char* launcher = std::getenv("CRC_TEST_LAUNCHER");
    if (launcher == nullptr) {
        return false;
    }
    std::istringstream words(launcher);
    std::string program;
    words >> program;
    return std::filesystem::path(program).filename() == "old_kernel";
}

run_result run_crc(const std::vector<std::string>& args, const std::function<void()>& setup)
{
    return run_program(command_for(crc_path()), args, setup);
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<missing>";
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string make_folder()
{
    std::string pattern = std::filesystem::temp_directory_path() / "crc-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make a folder under " + pattern);
    }
    return pattern;
}

void remove_folder(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}
