// crc in a memory cgroup it shares with other work, as in a `make -j` or a CI container. When
// another process fills the cgroup while crc is writing its trailer, the kernel kills the
// largest process in it. That must never be crc with its trailer half settled: crc holds no copy
// of the file by then, so the other process is the one killed and crc finishes its append.
// crc is held at its flush by the preloaded interposer, as a slow disk holds it, while the other
// process allocates until the kernel stops it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cgroup_files.h"
#include "ci_fixture.h"
#include "crc_folder.h"
#include "crc_reference.h"
#include "run_crc.h"
#include "test_config.h"

namespace {

constexpr long long mib = 1 << 20;

// Joins the cgroup whose cgroup.procs is `procs`, then becomes `tail /dev/zero`, which holds
// ever more of a line that never ends, until the kernel stops it. A fresh program, not this
// process forked: a fork would share this test's own pages, and seem larger than it is.
[[noreturn]] void allocate_until_stopped(const std::string& procs)
{
    if (write_text(procs, "0")) {
        const char* const argv[] = {"tail", "/dev/zero", nullptr};
        ::execvp(argv[0], const_cast<char* const*>(argv));
    }
    ::_exit(124);
}

class SharedMemoryCgroup : public CrcFolder {
protected:
    static constexpr long long limit = 192 * mib;
    static constexpr long long content_size = 96 * mib;

    void SetUp() override
    {
        if (::geteuid() != 0) {
            SKIP_UNLESS_IN_CI("making a cgroup needs root");
        }
        if (sanitized_build || emulated_build || static_build) {
            GTEST_SKIP() << "crc is held at its flush by preloading, which needs a plain dynamic "
                            "build, and the sanitizers' memory would count against the cgroup";
        }
        CrcFolder::SetUp();
        if (!make("cgroup2", "", "memory.max", "memory.swap.max") &&
            !make("cgroup", "memory", "memory.limit_in_bytes", "memory.swappiness")) {
            SKIP_UNLESS_IN_CI("no memory cgroup can be made here");
        }
    }
    void TearDown() override
    {
        if (!cgroup.empty()) {
            EXPECT_EQ(::rmdir(cgroup.c_str()), 0) << cgroup;
        }
        if (!folder.empty()) {
            CrcFolder::TearDown();
        }
    }

    // Makes a child of this process's cgroup of `type` with the limit in `limit_file` and no
    // swap (`no_swap`, set to 0); false when it cannot be made.
    bool make(const std::string& type, const std::string& controller, const char* limit_file,
              const char* no_swap)
    {
        const std::string root = mount_point(type, controller);
        const std::string own = own_cgroup(controller);
        if (root.empty() || own.empty()) {
            return false;
        }
        const std::string made =
            root + (own == "/" ? "" : own) + "/crc-shared-" + std::to_string(::getpid());
        if (::mkdir(made.c_str(), 0755) != 0) {
            return false;
        }
        cgroup = made;
        // Absent where the kernel keeps no account of swap.
        write_text(cgroup + "/" + no_swap, "0");
        return write_text(cgroup + "/" + limit_file, std::to_string(limit));
    }

    std::string cgroup;
};

TEST_F(SharedMemoryCgroup, AnotherProcessThatFillsItAtTheFlushIsKilledAndCrcFinishes)
{
    // Not all zeros, so that the trailer is the plain CRC-16/ARC of the content.
    std::string content(static_cast<std::size_t>(content_size), '\0');
    for (std::size_t i = 0; i < content.size(); i += 4096) {
        content[i] = static_cast<char>(i / 4096 % 251 + 1);
    }
    write_file(file, content);
    const std::string log = folder + "/fired.log";
    const std::string release = folder + "/release";
    const std::string procs = cgroup + "/cgroup.procs";

    // Set here, not in the child: a child forked beside the thread that watches may not
    // allocate. Nothing else this process runs reads them.
    const std::string settings[][2] = {{"LD_PRELOAD", FAULT_INJECTION_LIBRARY},
                                       {"CRC_TEST_ACTION", "hold@flush"},
                                       {"CRC_TEST_LOG", log},
                                       {"CRC_TEST_RELEASE", release}};
    for (const auto& setting : settings) {
        ::setenv(setting[0].c_str(), setting[1].c_str(), 1);
    }
    run_result added;
    std::thread crc([&] {
        added = run_crc({"-a", file}, [&] {
            if (!write_text(procs, "0")) {
                ::_exit(124);
            }
        });
    });
    bool held = false;
    for (int waited_ms = 0; waited_ms < 15000 && !held; waited_ms += 5) {
        held = read_file(log).find("hold@flush") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    int allocator = -1;
    if (held) {
        const pid_t child = ::fork();
        if (child == 0) {
            allocate_until_stopped(procs);
        }
        ::waitpid(child, &allocator, 0);
    }
    write_file(release, "");
    crc.join();
    for (const auto& setting : settings) {
        ::unsetenv(setting[0].c_str());
    }
    ASSERT_TRUE(held) << "crc never reached its flush: " << added.status << " " << added.out;

    // The cgroup did run out, and the kernel killed the other process.
    EXPECT_TRUE(WIFSIGNALED(allocator) && WTERMSIG(allocator) == SIGKILL) << allocator;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
    const std::uint16_t crc16 = reference_crc16(bytes, content.size());
    char line[16];
    std::snprintf(line, sizeof line, "crc=%04x\r\n", crc16);
    EXPECT_EQ(added.status, 0) << "-1 is a kill: " << added.out;
    EXPECT_EQ(added.out, line);
    std::string expected = content;
    expected.push_back(static_cast<char>(crc16 >> 8));
    expected.push_back(static_cast<char>(crc16 & 0xFF));
    const std::string after = read_file(file);
    EXPECT_TRUE(after == expected) << "the file is " << after.size() << " bytes";
}

} // namespace
