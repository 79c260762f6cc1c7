// crc -a on a real file system that is full: the first byte of the trailer still fits in the
// file's last block, the second finds no room. crc takes its byte back and says 248, and the
// file is as it was in its bytes, its mode (the kernel clears set-user-ID and set-group-ID on an
// unprivileged write) and its modification time, except where the owner set a mode or a time
// meanwhile: those are the owner's. When crc is held up past the kernel's lease-break time and
// another writer gets in and fills the disk, crc says 247 and leaves that writer's time. The
// file system is a tmpfs of 64 KiB mounted for the test, which needs root.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <array>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "case_table.h"
#include "crc_folder.h"
#include "ci_fixture.h"
#include "expected_output.h"
#include "run_crc.h"
#include "test_config.h"

namespace {

using expected::restore_error;
using expected::write_error;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

constexpr time_t first_of_2020 = 1577836800;
constexpr time_t owners_time = 1622505600; // 1 June 2021, as the owner's `touch -d` sets it

struct full_case {
    const char* name;
    mode_t mode;
    uid_t owner;        // the file's owner, who runs crc
    const char* action; // what the owner does meanwhile, WHAT@WHEN (fault_injection.cpp); or ""
    mode_t expected_mode;
    time_t expected_time; // the file's modification time afterwards, in whole seconds
};

using case_table::PrintTo;

class OnAFullFileSystem : public CrcFolder, public ::testing::WithParamInterface<full_case> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            SKIP_UNLESS_IN_CI(
                "mounting a small tmpfs and running crc as its file's owner need root");
        }
        CrcFolder::SetUp();
        mounted = folder + "/full";
        ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
        if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
            SKIP_UNLESS_IN_CI("tmpfs cannot be mounted here: " << std::strerror(errno));
        }
        is_mounted = true;
    }
    void TearDown() override
    {
        if (is_mounted) {
            EXPECT_EQ(::umount2(mounted.c_str(), MNT_DETACH), 0);
        }
        if (!folder.empty()) {
            CrcFolder::TearDown();
        }
    }

    std::string mounted;
    bool is_mounted = false;
};

// Returns the settings that make the fault interposer play `action` on `file` inside crc,
// logging to `log`; none for no action.
std::vector<std::array<std::string, 2>> staged(const std::string& action, const std::string& file,
                                               const std::string& log)
{
    if (action.empty()) {
        return {};
    }
    return {{"LD_PRELOAD", FAULT_INJECTION_LIBRARY},
            {"CRC_TEST_ACTION", action},
            {"CRC_TEST_FILE", file},
            {"CRC_TEST_LOG", log}};
}

// Returns whether the other process can be staged inside crc: a plain dynamic build only.
bool can_stage()
{
    return !sanitized_build && !emulated_build && !static_build;
}

// Fills the file system at `folder` until not one more page fits.
void fill(const std::string& folder)
{
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string page(4096, 'f');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    ::close(fd);
}

TEST_P(OnAFullFileSystem, ATakenBackTrailerLeavesModeAndTimeAsTheyWere)
{
    const full_case& c = GetParam();
    if (*c.action != '\0' && !can_stage()) {
        GTEST_SKIP() << "staging the owner's change inside crc needs a plain dynamic build";
    }
    // One byte short of a whole page: the trailer's first byte fits, its second does not.
    const std::string name = mounted + "/image.bin";
    const std::string content(4095, 'c');
    write_file(name, content);
    ASSERT_EQ(::chown(name.c_str(), c.owner, nogroup), 0);
    ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);
    const timespec times[2] = {{first_of_2020, 0}, {first_of_2020, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    fill(mounted);

    // The folder under test may sit where nobody cannot reach, so run a copy from ours.
    const std::string program = folder + "/crc";
    std::filesystem::copy_file(crc_path(), program);
    // The log lies beside the full file system, writable by the owner who runs crc.
    const std::string log = folder + "/fired.log";
    write_file(log, "");
    ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
    auto settings = staged(c.action, name, log);
    if (!settings.empty()) {
        // The interposer in the build tree may be out of nobody's reach too, and the loader then
        // skips it without a word: preload a copy from ours.
        const std::string interposer = folder + "/fault_injection.so";
        std::filesystem::copy_file(settings[0][1], interposer);
        settings[0][1] = interposer;
    }
    const uid_t owner = c.owner;
    const run_result result = run_program(command_for(program), {"-a", name}, [owner, settings] {
        for (const auto& setting : settings) {
            ::setenv(setting[0].c_str(), setting[1].c_str(), 1);
        }
        if (owner != 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(owner) != 0)) {
            ::_exit(126);
        }
    });
    EXPECT_EQ(result.out, write_error);
    EXPECT_EQ(result.status, 248);
    struct stat after {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    EXPECT_EQ(read_file(name), content);
    EXPECT_EQ(after.st_mode & 07777, c.expected_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, c.expected_time);
    if (*c.action != '\0') {
        // The log names the action without the count of calls it waited for.
        const std::string fired = std::string(c.action).substr(0, std::strcspn(c.action, "#"));
        EXPECT_NE(read_file(log).find(fired), std::string::npos) << c.action << " never happened";
    } else {
        EXPECT_EQ(after.st_mtim.tv_nsec, times[1].tv_nsec);
    }

    // The file system was as this test means it: two bytes at the file's end write one.
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "\x97\x38", 2), 1);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnAFullFileSystem,
    ::testing::Values(
        full_case{.name = "set_user_id_by_its_owner",
                  .mode = 04755,
                  .owner = nobody,
                  .action = "",
                  .expected_mode = 04755,
                  .expected_time = first_of_2020},
        full_case{.name = "set_group_id_by_its_owner",
                  .mode = 02755,
                  .owner = nobody,
                  .action = "",
                  .expected_mode = 02755,
                  .expected_time = first_of_2020},
        full_case{.name = "plain_by_its_owner",
                  .mode = 0644,
                  .owner = nobody,
                  .action = "",
                  .expected_mode = 0644,
                  .expected_time = first_of_2020},
        full_case{.name = "set_user_id_by_root",
                  .mode = 04755,
                  .owner = 0,
                  .action = "",
                  .expected_mode = 04755,
                  .expected_time = first_of_2020},
        // The owner's chmod and touch, made while crc's failed write waits to be cut back (after
        // the write that found no room), or while the cut is flushed: the mode and time they set
        // are the owner's, and crc's cut moves neither for good.
        full_case{.name = "owner_sets_mode_and_time_before_the_cut",
                  .mode = 04755,
                  .owner = nobody,
                  .action = "owner_sets@written#2",
                  .expected_mode = 0700,
                  .expected_time = owners_time},
        full_case{.name = "owner_sets_mode_and_time_as_the_cut_is_flushed",
                  .mode = 04755,
                  .owner = nobody,
                  .action = "owner_sets@flush",
                  .expected_mode = 0700,
                  .expected_time = owners_time},
        // The owner's chmod sets the set-user-ID bit, which the cut clears again: crc gives back
        // what its own cut took from the mode the owner set.
        full_case{.name = "owner_sets_set_user_id_and_time_before_the_cut",
                  .mode = 0755,
                  .owner = nobody,
                  .action = "owner_sets_set_user_id@written#2",
                  .expected_mode = 04755,
                  .expected_time = owners_time},
        full_case{.name = "root_sets_mode_and_time_before_the_cut",
                  .mode = 04755,
                  .owner = 0,
                  .action = "owner_sets@written#2",
                  .expected_mode = 0700,
                  .expected_time = owners_time}),
    case_table::name_of);

// The kernel's lease-break time, set for one test and put back as it was at its end.
class LeaseBreakTime {
public:
    explicit LeaseBreakTime(const char* seconds) : before_(read_file(path))
    {
        write_file(path, seconds);
    }
    ~LeaseBreakTime()
    {
        write_file(path, before_);
    }
    LeaseBreakTime(const LeaseBreakTime&) = delete;
    LeaseBreakTime& operator=(const LeaseBreakTime&) = delete;

private:
    static constexpr const char* path = "/proc/sys/fs/lease-break-time";
    std::string before_;
};

class PastTheLeaseBreakTime : public OnAFullFileSystem {};

TEST_F(PastTheLeaseBreakTime, AnotherWriterThatFillsTheDiskKeepsItsTime)
{
    if (!can_stage()) {
        GTEST_SKIP() << "holding crc at its write needs a plain dynamic build";
    }
    // The file fills its last block to one byte short; the other writer takes that byte, so that
    // crc's write finds no room at all and writes nothing.
    const std::string name = mounted + "/image.bin";
    const std::string content(4095, 'c');
    write_file(name, content);
    const timespec times[2] = {{first_of_2020, 0}, {first_of_2020, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    fill(mounted);
    const std::string log = folder + "/fired.log";
    const auto settings = staged("fill_past_lease@write", name, log);
    run_result result;
    {
        // One second: crc, held at its write, then keeps the other writer waiting no longer.
        const LeaseBreakTime one_second("1");
        result = run_crc({"-a", name}, [settings] {
            for (const auto& setting : settings) {
                ::setenv(setting[0].c_str(), setting[1].c_str(), 1);
            }
        });
    }
    EXPECT_EQ(result.out, restore_error);
    EXPECT_EQ(result.status, 247);
    EXPECT_EQ(read_file(name), content + "x");
    struct stat after {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    EXPECT_GT(after.st_mtim.tv_sec, first_of_2020);
    EXPECT_NE(read_file(log).find("fill_past_lease@write"), std::string::npos);
}

} // namespace
