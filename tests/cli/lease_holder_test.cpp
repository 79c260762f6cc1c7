// crc beside another process that holds a lease on the file, as a file server or an indexer
// does: a real lease, taken with F_SETLEASE by a child process that the kernel tells of crc's
// open with SIGIO. A holder that gives its lease up lets crc go on; one that never does makes crc
// give up at 45 seconds where /proc/sys/fs/lease-break-time is longer or 0, in both modes, and
// has the kernel let crc in where it is shorter.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "case_table.h"
#include "crc_folder.h"
#include "unique_fd.h"
#include "expected_output.h"
#include "ci_fixture.h"
#include "run_crc.h"
#include "test_config.h"

namespace {

using expected::abc;
using expected::abc_protected;
using expected::added;
using expected::checked;

// A child process that holds a lease of `type` (F_RDLCK or F_WRLCK) on a file. Told of a break, it
// gives the lease up and closes the file, or keeps both until it is ended.
class lease_holder {
public:
    lease_holder(const std::string& file, int type, bool gives_up)
    {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            return;
        }
        // The kernel tells of a break with SIGIO, whose default action would end the holder.
        sigset_t notice;
        ::sigemptyset(&notice);
        ::sigaddset(&notice, SIGIO);
        ::sigprocmask(SIG_BLOCK, &notice, &previous_mask_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(report[0]);
            const int fd = ::open(file.c_str(), (type == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC);
            const bool held = fd >= 0 && ::fcntl(fd, F_SETLEASE, type) == 0;
            (void)!::write(report[1], held ? "h" : "n", 1);
            if (held && ::sigwaitinfo(&notice, nullptr) == SIGIO) {
                if (gives_up) {
                    ::fcntl(fd, F_SETLEASE, F_UNLCK);
                    ::close(fd);
                }
                (void)!::write(report[1], "b", 1);
            }
            ::pause();
            ::_exit(0);
        }
        ::sigprocmask(SIG_SETMASK, &previous_mask_, nullptr);
        ::close(report[1]);
        report_ = unique_fd(report[0]);
        held_ = next_report() == 'h';
    }
    lease_holder(const lease_holder&) = delete;
    lease_holder& operator=(const lease_holder&) = delete;
    ~lease_holder()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Returns whether the holder got its lease.
    bool held() const
    {
        return held_;
    }

    // Waits until the kernel has told the holder that its lease is being broken, and, for one
    // that gives up, until it has; false if that never happens.
    bool wait_for_break() const
    {
        return next_report() == 'b';
    }

private:
    char next_report() const
    {
        char said = 0;
        return ::read(report_.get(), &said, 1) == 1 ? said : 0;
    }

    pid_t pid_ = -1;
    unique_fd report_;
    bool held_ = false;
    sigset_t previous_mask_{};
};

struct given_up_case {
    const char* name;
    const char* option;
    int lease; // F_RDLCK or F_WRLCK
    std::string before;
    std::string expected_out;
    std::string expected_after;
};

using case_table::PrintTo;

class LeaseGivenUp : public CrcFolder, public ::testing::WithParamInterface<given_up_case> {};

TEST_P(LeaseGivenUp, CrcGoesOn)
{
    const given_up_case& c = GetParam();
    write_file(file, c.before);
    const lease_holder holder(file, c.lease, true);
    ASSERT_TRUE(holder.held()) << "the holder could not take its lease";
    const run_result result = run_crc({c.option, file});
    EXPECT_EQ(result.out, c.expected_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_file(file), c.expected_after);
    EXPECT_TRUE(holder.wait_for_break()) << "crc's open never broke the lease";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeaseGivenUp,
    ::testing::Values(
        given_up_case{"read_lease_add", "-a", F_RDLCK, abc, added, abc_protected},
        given_up_case{"write_lease_add", "-a", F_WRLCK, abc, added, abc_protected},
        given_up_case{"read_lease_check", "-c", F_RDLCK, abc_protected, checked, abc_protected},
        given_up_case{"write_lease_check", "-c", F_WRLCK, abc_protected, checked, abc_protected}),
    case_table::name_of);

constexpr const char* lease_break_time = "/proc/sys/fs/lease-break-time";

// Returns the lease-break time in seconds; nothing when it cannot be read.
std::optional<int> read_lease_break_time()
{
    std::ifstream in(lease_break_time);
    int seconds = 0;
    return in >> seconds ? std::optional<int>(seconds) : std::nullopt;
}

// Sets the lease-break time to `seconds`; false when it cannot be written (root only).
bool set_lease_break_time(int seconds)
{
    std::ofstream out(lease_break_time);
    out << seconds << '\n';
    out.flush();
    return static_cast<bool>(out);
}

// Puts the lease-break time back as it was, for the other programs on this machine.
class lease_break_time_restored {
public:
    explicit lease_break_time_restored(int seconds) : seconds_(seconds) {}
    lease_break_time_restored(const lease_break_time_restored&) = delete;
    lease_break_time_restored& operator=(const lease_break_time_restored&) = delete;
    ~lease_break_time_restored()
    {
        EXPECT_TRUE(set_lease_break_time(seconds_));
    }

private:
    int seconds_;
};

// One crc run beside a holder that never gives its lease up, begun while the lease-break time
// was `break_time` seconds (0: for ever).
struct kept_run {
    const char* option;
    int lease;
    int break_time;
    std::string before;
    std::string file = {};
    run_result result = {};
    double seconds = 0;
};

// Runs crc for each of `runs`, side by side, on a file of its own in `folder` that a holder in
// `holders` keeps its lease on, with the lease-break time set to the run's own just before it
// starts. The machine's `setting` is put back once both breaks have begun, or, where the
// kernel is to end the break itself (`until_done`), once both runs are done.
void run_beside_kept_leases(kept_run (&runs)[2], std::optional<lease_holder> (&holders)[2],
                            const std::string& folder, int setting, bool until_done)
{
    for (std::size_t i = 0; i < 2; ++i) {
        runs[i].file = folder + "/image" + std::to_string(i);
        write_file(runs[i].file, runs[i].before);
        holders[i].emplace(runs[i].file, runs[i].lease, false);
        ASSERT_TRUE(holders[i]->held()) << "the holder could not take its lease";
    }
    std::thread crcs[2];
    {
        const lease_break_time_restored restored(setting);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(set_lease_break_time(runs[i].break_time));
            crcs[i] = std::thread([&run = runs[i]] {
                const auto start = std::chrono::steady_clock::now();
                run.result = run_crc({run.option, run.file});
                run.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            });
            EXPECT_TRUE(holders[i]->wait_for_break()) << "crc's open never broke the lease";
        }
        if (until_done) {
            for (std::thread& crc : crcs) {
                crc.join();
            }
        }
    }
    for (std::thread& crc : crcs) {
        if (crc.joinable()) {
            crc.join();
        }
    }
}

TEST_F(CrcFolder, LeaseNeverGivenUpEndsTheWaitAt45Seconds)
{
    // Both modes side by side, so the wait is spent once. The kernel fixes when a lease's break
    // runs out as the break begins, from the setting at that moment: the setting is changed just
    // before each crc starts and put back as soon as both breaks have begun.
    if (emulated_build) {
        GTEST_SKIP() << "under the emulator each 45-second wait is spent once more per "
                        "architecture; the bound itself is the same code on every target";
    }
    const std::optional<int> setting = read_lease_break_time();
    if (!setting || !set_lease_break_time(*setting)) {
        SKIP_UNLESS_IN_CI("setting " << lease_break_time << " needs root");
    }
    kept_run runs[] = {{"-a", F_WRLCK, 0, abc}, {"-c", F_RDLCK, 120, abc_protected}};
    std::optional<lease_holder> holders[2];
    run_beside_kept_leases(runs, holders, folder, *setting, false);
    for (std::size_t i = 0; i < 2; ++i) {
        // Ended, so that the file can be read without waiting on the lease.
        holders[i].reset();
        const kept_run& run = runs[i];
        EXPECT_EQ(run.result.out, "file open error(file:" + run.file + ")") << run.option;
        EXPECT_EQ(run.result.status, 252) << run.option;
        EXPECT_EQ(run.result.err, "") << run.option;
        EXPECT_EQ(read_file(run.file), run.before) << run.option;
        // Not given up early; and not waited on to the setting's end (for ever, or 120 s),
        // with room for a loaded machine.
        EXPECT_GE(run.seconds, 45.0) << run.option;
        EXPECT_LT(run.seconds, 75.0) << run.option;
        std::printf("%s beside a lease kept, lease-break-time %d: 252 after %.1f s\n", run.option,
                    run.break_time, run.seconds);
    }
}

TEST_F(CrcFolder, LeaseNeverGivenUpIsBrokenAtALeaseBreakTimeUnder45Seconds)
{
    // With a lease-break time of 2 seconds, the kernel takes a kept lease away itself once they
    // have passed, and crc, trying its open again, gets in: a check goes on to its result; an
    // append finds the holder still has the file open, and writes nothing (248).
    const std::optional<int> setting = read_lease_break_time();
    if (!setting || !set_lease_break_time(*setting)) {
        SKIP_UNLESS_IN_CI("setting " << lease_break_time << " needs root");
    }
    kept_run runs[] = {{"-a", F_WRLCK, 2, abc}, {"-c", F_RDLCK, 2, abc_protected}};
    std::optional<lease_holder> holders[2];
    run_beside_kept_leases(runs, holders, folder, *setting, true);
    const expected::result outcomes[] = {{expected::write_error, 248, abc},
                                         {checked, 0, abc_protected}};
    for (std::size_t i = 0; i < 2; ++i) {
        const kept_run& run = runs[i];
        EXPECT_EQ(run.result.out, outcomes[i].out) << run.option;
        EXPECT_EQ(run.result.status, outcomes[i].status) << run.option;
        EXPECT_EQ(run.result.err, "") << run.option;
        EXPECT_EQ(read_file(run.file), outcomes[i].after) << run.option;
        // Held until the kernel broke the lease, and gone on long before crc's own bound.
        EXPECT_GE(run.seconds, 1.0) << run.option;
        EXPECT_LT(run.seconds, 40.0) << run.option;
        std::printf("%s beside a lease kept, lease-break-time 2: %d after %.1f s\n", run.option,
                    run.result.status, run.seconds);
    }
}

} // namespace
