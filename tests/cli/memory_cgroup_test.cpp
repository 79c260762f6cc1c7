// crc in a memory cgroup of its own, as CI jobs and containers run it: a file that cannot fit
// in what the cgroup allows gives malloc error! and is left as it was, where the cgroup's limit
// would otherwise have the kernel kill crc; a file that fits is protected, however much of the
// limit the page cache already holds. The cgroup is made under this process's own, with cgroup v2
// where its memory controller can be had there, else with cgroup v1's; each test says why it
// skips where neither can be made.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "crc_folder.h"
#include "ci_fixture.h"
#include "run_crc.h"
#include "test_config.h"

namespace {

const std::string malloc_error = "malloc error!\r\n";

constexpr long long mib = 1 << 20;

// Returns the first line of the file at `path`, or "" when it cannot be read.
std::string first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool write_text(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return done;
}

// Returns the mount point of the hierarchy that /proc/self/mountinfo lists with file system type
// `type` and, for cgroup v1, the option `option`; "" when there is none.
std::string mount_point(const std::string& type, const std::string& option)
{
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> word && word != "-") {
        }
        std::string fs_type, source, options;
        fields >> fs_type >> source >> options;
        if (fs_type == type && root == "/" &&
            (option.empty() ||
             ("," + options + ",").find("," + option + ",") != std::string::npos)) {
            return point;
        }
    }
    return "";
}

// Returns this process's cgroup in the hierarchy whose /proc/self/cgroup entry has the
// controller list `controllers` ("" for cgroup v2), or "" when there is none.
std::string own_cgroup(const std::string& controllers)
{
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string listed = line.substr(first + 1, second - first - 1);
        if (("," + listed + ",").find("," + controllers + ",") != std::string::npos ||
            (controllers.empty() && listed.empty())) {
            return line.substr(second + 1);
        }
    }
    return "";
}

// A memory cgroup made for the test, removed again at its end.
class InAMemoryCgroup : public CrcFolder {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            SKIP_UNLESS_IN_CI("making a cgroup needs root");
        }
        if (sanitized_build || emulated_build) {
            GTEST_SKIP() << "the sanitizers' and the emulator's own memory would count against "
                            "the cgroup";
        }
        CrcFolder::SetUp();
        std::string why;
        if (!make_v2(why) && !make_v1(why)) {
            SKIP_UNLESS_IN_CI(why);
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

    // cgroup v2: a child of this process's own cgroup, with the memory controller handed down.
    bool make_v2(std::string& why)
    {
        const std::string root = mount_point("cgroup2", "");
        const std::string own = own_cgroup("");
        if (root.empty() || own.empty()) {
            why = "no cgroup v2 hierarchy is mounted here; ";
            return false;
        }
        const std::string parent = root + (own == "/" ? "" : own);
        if ((" " + first_line(parent + "/cgroup.controllers") + " ").find(" memory ") ==
            std::string::npos) {
            why = "cgroup v2 has no memory controller at " + parent + "; ";
            return false;
        }
        return make(parent, "memory.max", "memory.current", {"memory.swap.max", "0"}, why);
    }

    // cgroup v1: a child of this process's own memory cgroup.
    bool make_v1(std::string& why)
    {
        const std::string root = mount_point("cgroup", "memory");
        const std::string own = own_cgroup("memory");
        if (root.empty() || own.empty()) {
            why += "no cgroup v1 memory hierarchy is mounted here either";
            return false;
        }
        return make(root + (own == "/" ? "" : own), "memory.limit_in_bytes",
                    "memory.usage_in_bytes", {"memory.swappiness", "0"}, why);
    }

    // Makes the cgroup under `parent` with a limit of 64 MiB, and no swap where `no_swap` (a
    // file and its setting) can say so: a machine's free swap would add to the room.
    bool make(const std::string& parent, const char* limit_file, const char* usage_file,
              const std::pair<const char*, const char*>& no_swap, std::string& why)
    {
        usage = usage_file;
        const std::string made = parent + "/crc-test-" + std::to_string(::getpid());
        if (::mkdir(made.c_str(), 0755) != 0) {
            why += "cannot make a cgroup under " + parent + ": " + std::strerror(errno) + "; ";
            return false;
        }
        cgroup = made;
        if (!write_text(cgroup + "/" + limit_file, std::to_string(64 * mib))) {
            why += std::string("cannot set ") + limit_file + " in " + cgroup + "; ";
            ::rmdir(cgroup.c_str());
            cgroup.clear();
            return false;
        }
        // Absent where the kernel keeps no account of swap.
        write_text(cgroup + "/" + no_swap.first, no_swap.second);
        return true;
    }

    // Runs `program` with `args` as a member of the cgroup.
    run_result run_inside(const std::vector<std::string>& program,
                          const std::vector<std::string>& args) const
    {
        const std::string procs = cgroup + "/cgroup.procs";
        return run_program(program, args, [procs] {
            if (!write_text(procs, "0")) {
                ::_exit(124);
            }
        });
    }

    // Returns what the cgroup is charged with now.
    long long charged() const
    {
        return std::atoll(first_line(cgroup + "/" + usage).c_str());
    }

    std::string cgroup;
    std::string usage; // the name of the file that says what the cgroup is charged with
};

// Writes a file of `size` zero bytes at `path`, on storage rather than as a hole, so that
// reading it fills memory.
void write_zeros(const std::string& path, long long size)
{
    const std::string block(static_cast<std::size_t>(mib), '\0');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (long long done = 0; done < size; done += mib) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ASSERT_TRUE(out.good()) << path;
}

TEST_F(InAMemoryCgroup, AFileLargerThanTheLimitIsAMallocError)
{
    // 256 MiB of content in a cgroup of 64 MiB.
    write_zeros(file, 256 * mib);
    for (const char* option : {"-a", "-c"}) {
        const run_result result = run_inside(command_for(crc_path()), {option, file});
        EXPECT_EQ(result.out, malloc_error) << option;
        EXPECT_EQ(result.status, 250) << option << " (-1: killed)";
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_size, 256 * mib) << option;
    }
}

TEST_F(InAMemoryCgroup, AFileThatFitsIsProtectedBesideAFullPageCache)
{
    // A reader in the cgroup has filled its limit with cached pages of another file, which the
    // kernel gives back as soon as memory is wanted.
    const std::string other = folder + "/other.bin";
    write_zeros(other, 128 * mib);
    // Its pages, cached as this test wrote them, count against this test's cgroup: dropped, they
    // are read in again by the reader, and charged to its cgroup.
    const int written = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(written, 0);
    EXPECT_EQ(::fdatasync(written), 0);
    EXPECT_EQ(::posix_fadvise(written, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(written);
    ASSERT_EQ(run_inside({"dd"}, {"if=" + other, "of=/dev/null", "bs=1M"}).status, 0);
    ASSERT_GE(charged(), 48 * mib) << "the page cache left the cgroup's limit free; the test "
                                      "shows nothing";
    // 16 MiB of zeros: CRC-16 0x5678, the all-zero rule.
    write_zeros(file, 16 * mib);
    const run_result result = run_inside(command_for(crc_path()), {"-a", file});
    EXPECT_EQ(result.out, "crc=5678\r\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(file).substr(16 * mib), "\x56\x78");
}

TEST_F(InAMemoryCgroup, AFileThatFitsOnlyInSmallPagesIsProtected)
{
    // 62 MiB and one byte: the buffer's mapping, rounded up to whole 2 MiB huge pages, is the
    // cgroup's whole 64 MiB, more than it has left; the bytes filled are not, and a huge page the
    // cgroup cannot take is faulted in as small pages.
    const long long size = 62 * mib + 1;
    write_zeros(file, 63 * mib);
    ASSERT_EQ(::truncate(file.c_str(), size), 0);
    const run_result result = run_inside(command_for(crc_path()), {"-a", file});
    EXPECT_EQ(result.out, "crc=5678\r\n");
    EXPECT_EQ(result.status, 0) << "(-1: killed)";
    EXPECT_EQ(read_file(file).substr(static_cast<std::size_t>(size)), "\x56\x78");
}

} // namespace
