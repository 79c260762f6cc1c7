// crc -a on a real file system that is full: the first byte of the trailer still fits in the
// file's last block, the second finds no room. crc takes its byte back and says 248, and the
// file is as it was in its bytes, its mode (the kernel clears set-user-ID and set-group-ID on an
// unprivileged write) and its modification time. The file system is a tmpfs of 64 KiB mounted
// for the test, which needs root.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "crc_folder.h"
#include "missing_fixture.h"
#include "expected_output.h"
#include "run_crc.h"

namespace {

using expected::write_error;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

struct full_case {
    const char* name;
    mode_t mode;
    uid_t owner; // the file's owner, who runs crc
};

void PrintTo(const full_case& c, std::ostream* os)
{
    *os << c.name;
}

class OnAFullFileSystem : public CrcFolder, public ::testing::WithParamInterface<full_case> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            SKIP_FOR_MISSING_FIXTURE()
                << "mounting a small tmpfs and running crc as its file's owner need root";
        }
        CrcFolder::SetUp();
        mounted = folder + "/full";
        ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
        if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
            SKIP_FOR_MISSING_FIXTURE() << "tmpfs cannot be mounted here: " << std::strerror(errno);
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
    // One byte short of a whole page: the trailer's first byte fits, its second does not.
    const std::string name = mounted + "/image.bin";
    const std::string content(4095, 'c');
    write_file(name, content);
    ASSERT_EQ(::chown(name.c_str(), c.owner, nogroup), 0);
    ASSERT_EQ(::chmod(name.c_str(), c.mode), 0);
    const timespec times[2] = {{1577836800, 0}, {1577836800, 123456789}}; // 1 January 2020
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    fill(mounted);

    // The folder under test may sit where nobody cannot reach, so run a copy from ours.
    const std::string program = folder + "/crc";
    std::filesystem::copy_file(crc_path(), program);
    const uid_t owner = c.owner;
    const run_result result = run_program(command_for(program), {"-a", name}, [owner] {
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
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    EXPECT_EQ(after.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, times[1].tv_nsec);

    // The file system was as this test means it: two bytes at the file's end write one.
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "\x97\x38", 2), 1);
    ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Cases, OnAFullFileSystem,
                         ::testing::Values(full_case{"set_user_id_by_its_owner", 04755, nobody},
                                           full_case{"set_group_id_by_its_owner", 02755, nobody},
                                           full_case{"plain_by_its_owner", 0644, nobody},
                                           full_case{"set_user_id_by_root", 04755, 0}),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

} // namespace
