// Holding signals as the kernel sees it: a signal whose default action ends the process, sent to
// a child that holds signals, must leave it alive until it lets them go, and end it then. Each
// signal is sent for real, with its default disposition, so a mask the kernel refused (a signal
// set of the wrong size, as on MIPS's 128 signals) shows as a child the signal ended too early.
#include "signals_held.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "case_table.h"

namespace {

using crc_tool::signals_held;

struct signal_case {
    const char* name;
    int number;
};

using case_table::PrintTo;

constexpr int lived = 0;     // the child's exit status where it held the signal to the end
constexpr int released = 42; // where the signal was held, then let go, and did not end it
constexpr int unsent = 43;   // where the kernel (or an emulator) refused to send it

// Returns how a child ended that holds signals, is sent `number` by itself, and then either
// exits while still holding it (`release` false) or lets signals go first.
int child_status(int number, bool release)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(number, SIG_DFL);
        {
            const signals_held held;
            if (::kill(::getpid(), number) != 0) {
                ::_exit(unsent);
            }
            if (!release) {
                ::_exit(lived);
            }
        }
        ::_exit(released);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return status;
}

// Returns whether this process ignores signal `number`, as the kernel lists it. An ignored
// signal stays ignored across fork and exec, and the C library will not set 32 and 33 back to
// their default action, so a test started by GNU make, which ignores both, cannot send them.
bool ignored_here(int number)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigIgn:", 0) == 0) {
            const std::uint64_t ignored = std::stoull(line.substr(7), nullptr, 16);
            return (ignored >> (number - 1) & 1) != 0;
        }
    }
    return false;
}

class SignalsHeld : public ::testing::TestWithParam<signal_case> {};

TEST_P(SignalsHeld, WaitUntilLetGo)
{
    if (GetParam().number > 31 && GetParam().number < SIGRTMIN && ignored_here(GetParam().number)) {
        GTEST_SKIP() << "signal " << GetParam().number << " is ignored by the process that "
                     << "started the tests (as GNU make ignores 32 and 33), and only the C "
                     << "library's own code may set it back";
    }
    const int held = child_status(GetParam().number, false);
    if (WIFEXITED(held) && WEXITSTATUS(held) == unsent) {
        GTEST_SKIP() << "signal " << GetParam().number << " cannot be sent here (qemu maps a "
                     << "target's signals onto the host's 64)";
    }
    EXPECT_TRUE(WIFEXITED(held) && WEXITSTATUS(held) == lived)
        << "signal " << GetParam().number << " acted while held; status " << held;
    const int let_go = child_status(GetParam().number, true);
    EXPECT_TRUE(WIFSIGNALED(let_go) && WTERMSIG(let_go) == GetParam().number)
        << "signal " << GetParam().number << " did not act once let go; status " << let_go;
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, SignalsHeld,
    ::testing::Values(signal_case{"sigterm", SIGTERM}, signal_case{"sigint", SIGINT},
                      signal_case{"sighup", SIGHUP}, signal_case{"sigrtmin", SIGRTMIN},
                      // The highest an application may use: the last word of the kernel's set.
                      signal_case{"sigrtmax", SIGRTMAX},
                      // Those glibc (32, 33) and musl (32 to 34) keep for their threads.
                      signal_case{"signal_32", 32}, signal_case{"signal_33", 33},
                      signal_case{"signal_34", 34}),
    case_table::name_of);

} // namespace
