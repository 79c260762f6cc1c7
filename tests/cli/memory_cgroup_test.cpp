// crc in a memory cgroup of its own, as CI jobs and containers run it: a file that cannot fit
// in what the cgroup allows gives malloc error! and is left as it was, where the cgroup's limit
// would otherwise have the kernel kill crc; a file that fits is protected, however much of the
// limit the page cache or the kernel's reclaimable caches already hold, and wherever the
// cgroup's limit is set and seen from (an ancestor, a mount at an odd path, a container's bind
// mount). Where crc cannot place its cgroup (a cgroup namespace under the host's mount of the
// hierarchy, a cgroup bound over itself, a name holding a newline), the kernel decides: the
// kernel's kill, never a trailer in a file that does not fit.
// The cgroup is made under this process's own, with cgroup v2 where its memory controller can be
// had there, else with cgroup v1's; each test says why it skips where neither can be made (in CI
// it fails instead).
#include <gtest/gtest.h>

#include <grp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "case_table.h"
#include "cgroup_files.h"
#include "ci_fixture.h"
#include "crc_folder.h"
#include "run_crc.h"
#include "test_config.h"

namespace {

const std::string malloc_error = "malloc error!\r\n";

constexpr long long kib = 1 << 10;
constexpr long long mib = 1 << 20;

// Where crc is put, and what is done before it runs.
enum class staging {
    own_limit,         // in the limited cgroup
    parent_limit,      // in a child of it that sets no limit of its own
    page_cache_full,   // in the limited cgroup, whose limit a reader filled with page cache
    dentries,          // in the limited cgroup, which holds 76 MiB of negative dentries
    mounted_at_space,  // the hierarchy seen only at a mount point whose name holds a space
    decoy_folder,      // that, beside a folder named as the kernel escapes that mount point
    bound_with_space,  // a container's view: the limited cgroup, named with a space, bound
    stat_unreadable,   // that, with the cgroup's memory.stat kept from crc, run as nobody
    namespace_root,    // its own cgroup namespace, rooted at the limited cgroup (unshare -C)
    namespace_child,   // a child cgroup in that namespace
    covered,           // in a child that alone sets the limit, the hierarchy's mount point
                       // covered by a bind mount of the child's parent, the first listed beneath
    bound_over_itself, // in a child that sets no limit of its own, bound over its own folder
    covered_by_other,  // in a child without a limit, whose parent is mounted elsewhere, with a
                       // limited sibling bound over that mount point and the child bound back
                       // over the sibling's folder of the child's name
};

struct room_case {
    const char* name;
    staging where;
    long long limit;
    long long size;         // of the file's content, all zeros
    const char* option;     // -a, or -c on the content with its trailer
    int status;             // 250 (malloc error!, the file as it was) or 0
    bool or_killed = false; // the kernel's kill instead of 250, nothing printed, the file as it was
    const char* point = "m x"; // the mount point's name, where the row mounts the hierarchy anew
    // The status where the kernel tells no folder's mount (before Linux 5.8; -1: the same):
    // crc(1)'s limit.
    int status_without_mount_ids = -1;
};
using case_table::PrintTo;

// A memory cgroup made for the test, removed again at its end.
class InAMemoryCgroup : public CrcFolder, public ::testing::WithParamInterface<room_case> {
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
        const std::string suffix = GetParam().where == staging::bound_with_space ? " x" : "";
        if (!make_v2(why, suffix) && !make_v1(why, suffix)) {
            SKIP_UNLESS_IN_CI(why);
        }
    }
    void TearDown() override
    {
        for (const std::string* made : {&child_own, &sibling}) {
            if (!made->empty()) {
                EXPECT_EQ(::rmdir(made->c_str()), 0) << *made;
            }
        }
        if (!child.empty()) {
            EXPECT_EQ(::rmdir(child.c_str()), 0) << child;
        }
        if (!cgroup.empty()) {
            // The dentries' charges can keep a removed cgroup alive in the kernel for a while;
            // its folder goes at once.
            EXPECT_EQ(::rmdir(cgroup.c_str()), 0) << cgroup;
        }
        if (!folder.empty()) {
            CrcFolder::TearDown();
        }
    }

    // cgroup v2: a child of this process's own cgroup, with the memory controller handed down.
    bool make_v2(std::string& why, const std::string& suffix)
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
        hierarchy = root;
        fs_type = "cgroup2";
        entry = own_entry("").first;
        return make(parent + "/crc-test-" + std::to_string(::getpid()) + suffix, "memory.max",
                    "memory.current", {"memory.swap.max", "0"}, why);
    }

    // cgroup v1: a child of this process's own memory cgroup.
    bool make_v1(std::string& why, const std::string& suffix)
    {
        const std::string root = mount_point("cgroup", "memory");
        const std::string own = own_cgroup("memory");
        if (root.empty() || own.empty()) {
            why += "no cgroup v1 memory hierarchy is mounted here either";
            return false;
        }
        hierarchy = root;
        fs_type = "cgroup";
        entry = own_entry("memory").first;
        return make(
            root + (own == "/" ? "" : own) + "/crc-test-" + std::to_string(::getpid()) + suffix,
            "memory.limit_in_bytes", "memory.usage_in_bytes", {"memory.swappiness", "0"}, why);
    }

    // Makes the cgroup `made` with the row's limit, and no swap where `no_swap` (a file and its
    // setting) can say so: a machine's free swap would add to the room. Rows that put crc below
    // it get a child "job" that sets no limit.
    bool make(const std::string& made, const char* limit_file, const char* usage_file,
              const std::pair<const char*, const char*>& no_swap, std::string& why)
    {
        usage = usage_file;
        if (::mkdir(made.c_str(), 0755) != 0) {
            why += "cannot make the cgroup " + made + ": " + std::strerror(errno) + "; ";
            return false;
        }
        cgroup = made;
        if (!write_text(cgroup + "/" + limit_file, std::to_string(GetParam().limit))) {
            why += std::string("cannot set ") + limit_file + " in " + cgroup + "; ";
            ::rmdir(cgroup.c_str());
            cgroup.clear();
            return false;
        }
        // Absent where the kernel keeps no account of swap.
        write_text(cgroup + "/" + no_swap.first, no_swap.second);
        const staging where = GetParam().where;
        if (where == staging::parent_limit || where == staging::namespace_child ||
            where == staging::covered || where == staging::bound_over_itself ||
            where == staging::covered_by_other) {
            child = cgroup + "/job";
            if (::mkdir(child.c_str(), 0755) != 0) {
                why += "cannot make the cgroup " + child + "; ";
                child.clear();
                return false;
            }
            write_text(child + "/" + no_swap.first, no_swap.second);
        }
        if (where == staging::covered_by_other) {
            // The child holds the limit, with a folder named as crc's cgroup, a sibling of it.
            sibling = cgroup + "/own";
            child_own = child + "/own";
            if (::mkdir(sibling.c_str(), 0755) != 0 || ::mkdir(child_own.c_str(), 0755) != 0) {
                why += "cannot make the cgroups " + sibling + " and " + child_own + "; ";
                return false;
            }
            write_text(sibling + "/" + no_swap.first, no_swap.second);
        }
        // The limit moves to the child: the parent, seen at the covered mount point, sets none.
        if ((where == staging::covered || where == staging::covered_by_other) &&
            (!write_text(child + "/" + limit_file, std::to_string(GetParam().limit)) ||
             !write_text(cgroup + "/" + limit_file, fs_type == "cgroup" ? "-1" : "max"))) {
            why += std::string("cannot move the limit to ") + child + "; ";
            return false;
        }
        return true;
    }

    // Runs `program` with `args` as a member of the cgroup, staged as the row says. A step
    // that fails ends the child with 124.
    run_result run_inside(const std::vector<std::string>& program,
                          const std::vector<std::string>& args, staging where) const
    {
        const std::string procs = cgroup + "/cgroup.procs";
        const std::string child_procs = child + "/cgroup.procs";
        const std::string child_folder = child;
        const std::string spaced = folder + "/" + GetParam().point;
        const std::string type = fs_type;
        const std::string options = fs_type == "cgroup" ? "memory" : "";
        const std::string from = hierarchy;
        const std::string limited = cgroup;
        const std::string own_procs = sibling + "/cgroup.procs";
        const std::string own_folder = sibling;
        const std::string point = folder + "/P";
        return run_program(program, args, [=] {
            const auto must = [](bool done) {
                if (!done) {
                    ::_exit(124);
                }
            };
            const bool in_child = where == staging::parent_limit || where == staging::covered ||
                                  where == staging::bound_over_itself;
            must(write_text(where == staging::covered_by_other ? own_procs
                            : in_child                         ? child_procs
                                                               : procs,
                            "0"));
            switch (where) {
            case staging::mounted_at_space:
            case staging::decoy_folder:
            case staging::bound_with_space:
                // A mount namespace of its own, where the hierarchy is seen only at the new
                // mount.
                must(::unshare(CLONE_NEWNS) == 0);
                must(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
                if (where == staging::bound_with_space) {
                    must(::mount(limited.c_str(), spaced.c_str(), nullptr, MS_BIND, nullptr) == 0);
                } else {
                    must(::mount("crc-test", spaced.c_str(), type.c_str(), 0,
                                 options.empty() ? nullptr : options.c_str()) == 0);
                }
                must(::umount2(from.c_str(), MNT_DETACH) == 0);
                break;
            case staging::covered:
                // The hierarchy's own mount stays listed, first, beneath the bind mount that
                // covers it.
                must(::unshare(CLONE_NEWNS) == 0);
                must(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
                must(::mount(limited.c_str(), from.c_str(), nullptr, MS_BIND, nullptr) == 0);
                break;
            case staging::bound_over_itself:
                // As a container runtime may bind a cgroup's folder: the hierarchy's mount still
                // leads to the child, now on the bind mount, and to its parent beside it.
                must(::unshare(CLONE_NEWNS) == 0);
                must(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
                must(::mount(child_folder.c_str(), child_folder.c_str(), nullptr, MS_BIND,
                             nullptr) == 0);
                break;
            case staging::covered_by_other:
                // The parent at P, its limited child bound over P, and crc's own cgroup bound
                // back over P/own; the hierarchy is then seen at these mounts alone.
                must(::unshare(CLONE_NEWNS) == 0);
                must(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
                must(::mkdir(point.c_str(), 0755) == 0);
                must(::mount(limited.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0);
                must(::mount(child_folder.c_str(), point.c_str(), nullptr, MS_BIND, nullptr) == 0);
                must(::mount(own_folder.c_str(), (point + "/own").c_str(), nullptr, MS_BIND,
                             nullptr) == 0);
                must(::umount2(from.c_str(), MNT_DETACH) == 0);
                break;
            case staging::namespace_root:
            case staging::namespace_child:
                must(::unshare(CLONE_NEWCGROUP) == 0);
                if (where == staging::namespace_child) {
                    must(write_text(child_procs, "0"));
                }
                break;
            case staging::stat_unreadable:
                // Root reads every file, whatever its mode.
                must(::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
                break;
            default: break;
            }
        });
    }

    // Returns what the cgroup is charged with now.
    long long charged() const
    {
        return std::atoll(first_line(cgroup + "/" + usage).c_str());
    }

    std::string hierarchy; // where the hierarchy is mounted
    std::string fs_type;   // cgroup2 or cgroup
    std::string cgroup;
    std::string child;
    std::string sibling;   // crc's own cgroup, a sibling of the child, where the row says
    std::string child_own; // the child's folder of the same name
    std::string entry;     // "ID:CONTROLLERS:" of the hierarchy's entry in /proc/self/cgroup
    std::string usage;     // the name of the file that says what the cgroup is charged with
};

// Writes a file of `size` zero bytes at `path`, on storage rather than as a hole, so that
// reading it fills memory.
void write_zeros(const std::string& path, long long size)
{
    const std::string block(static_cast<std::size_t>(mib), '\0');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (long long done = 0; done < size; done += mib) {
        out.write(block.data(), static_cast<std::streamsize>(std::min(mib, size - done)));
    }
    ASSERT_TRUE(out.good()) << path;
}

// Fills the cgroup's limit with page cache: a reader in it reads a file of 128 MiB.
void fill_with_page_cache(const std::string& other)
{
    write_zeros(other, 128 * mib);
    // Its pages, cached as this test wrote them, count against this test's cgroup: dropped, they
    // are read in again by the reader, and charged to its cgroup.
    const int written = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(written, 0);
    EXPECT_EQ(::fdatasync(written), 0);
    EXPECT_EQ(::posix_fadvise(written, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(written);
}

// A process in the cgroup looks up 400,000 names that do not exist, as a build's include-path
// probing or a find does: each leaves a negative dentry charged to the cgroup.
void fill_with_dentries(const std::string& procs, const std::string& where)
{
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!write_text(procs, "0")) {
            ::_exit(124);
        }
        char name[64];
        struct stat status {};
        for (int i = 0; i < 400000; ++i) {
            std::snprintf(name, sizeof name, "/absent-%d", i);
            ::stat((where + name).c_str(), &status);
        }
        ::_exit(0);
    }
    int wait_status = 0;
    ASSERT_EQ(::waitpid(pid, &wait_status, 0), pid);
    ASSERT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
}

TEST_P(InAMemoryCgroup, AFileGetsMallocErrorOrItsTrailerNeverAKill)
{
    const room_case& c = GetParam();
    if (c.where == staging::page_cache_full || c.where == staging::stat_unreadable) {
        const std::string other = folder + "/other.bin";
        fill_with_page_cache(other);
        ASSERT_EQ(run_inside({"dd"}, {"if=" + other, "of=/dev/null", "bs=1M"}, c.where).status, 0);
        ASSERT_GE(charged(), c.limit * 3 / 4)
            << "the page cache left the cgroup's limit free; the test shows nothing";
    }
    std::string program = crc_path();
    if (c.where == staging::stat_unreadable) {
        ASSERT_EQ(::chmod((cgroup + "/memory.stat").c_str(), 0600), 0);
        // The build folder may sit where nobody cannot reach: a copy of crc runs from the test's.
        program = folder + "/crc";
        std::filesystem::copy_file(crc_path(), program);
    }
    if (c.where == staging::dentries) {
        fill_with_dentries(cgroup + "/cgroup.procs", folder);
        ASSERT_GE(charged(), 64 * mib) << "the dentries did not fill the cgroup; the test shows "
                                          "nothing";
    }
    if (c.where == staging::mounted_at_space || c.where == staging::decoy_folder ||
        c.where == staging::bound_with_space) {
        ASSERT_EQ(::mkdir((folder + "/" + c.point).c_str(), 0755), 0);
    }
    if (c.where == staging::decoy_folder) {
        // Anyone may make a folder named as the kernel escapes the mount point, laid out as the
        // hierarchy is, with a limit of 1 MiB that holds nothing of the file.
        const std::string decoy = folder + "/m\\040x" + cgroup.substr(hierarchy.size());
        std::filesystem::create_directories(decoy);
        for (const char* limit : {"memory.max", "memory.limit_in_bytes"}) {
            write_file(decoy + "/" + limit, std::to_string(mib) + "\n");
        }
        for (const char* held : {"memory.current", "memory.usage_in_bytes"}) {
            write_file(decoy + "/" + held, "0\n");
        }
    }
    write_zeros(file, c.size);
    const bool check = std::string(c.option) == "-c";
    const std::string trailer = "\x56\x78"; // CRC-16 of any run of zeros: 0x5678
    if (check) {
        std::ofstream(file, std::ios::binary | std::ios::app) << trailer;
    }
    if (c.where == staging::stat_unreadable) {
        ASSERT_EQ(::chmod(file.c_str(), 0666), 0); // crc -c opens it for writing too
    }
    const std::string before_tail = read_file(file).substr(static_cast<std::size_t>(c.size));
    const run_result result = run_inside(command_for(program), {c.option, file}, c.where);
    ASSERT_NE(result.status, 124) << "the staging failed";
    const int expected_status = kernel_without_statx() && c.status_without_mount_ids >= 0
                                    ? c.status_without_mount_ids
                                    : c.status;
    const bool killed = c.or_killed && result.status == -1;
    if (!killed) {
        EXPECT_EQ(result.status, expected_status) << "(-1: killed)";
    }
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    if (killed) {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(status.st_size, c.size + (check ? 2 : 0));
        EXPECT_EQ(read_file(file).substr(static_cast<std::size_t>(c.size)), before_tail);
    } else if (expected_status == 0) {
        EXPECT_EQ(result.out, check ? "crc=5678,crc_file=5678\r\n" : "crc=5678\r\n");
        EXPECT_EQ(status.st_size, c.size + 2);
        EXPECT_EQ(read_file(file).substr(static_cast<std::size_t>(c.size)), trailer);
    } else {
        EXPECT_EQ(result.out, malloc_error);
        EXPECT_EQ(status.st_size, c.size + (check ? 2 : 0));
        EXPECT_EQ(read_file(file).substr(static_cast<std::size_t>(c.size)), before_tail);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stagings, InAMemoryCgroup,
    ::testing::Values(
        // 256 MiB of content in a cgroup of 64 MiB.
        room_case{.name = "larger_than_the_limit_add",
                  .where = staging::own_limit,
                  .limit = 64 * mib,
                  .size = 256 * mib,
                  .option = "-a",
                  .status = 250},
        room_case{.name = "larger_than_the_limit_check",
                  .where = staging::own_limit,
                  .limit = 64 * mib,
                  .size = 256 * mib,
                  .option = "-c",
                  .status = 250},
        // A reader in the cgroup has filled its limit with cached pages of another file, which
        // the kernel gives back as soon as memory is wanted.
        room_case{.name = "fits_beside_a_full_page_cache",
                  .where = staging::page_cache_full,
                  .limit = 64 * mib,
                  .size = 16 * mib,
                  .option = "-a",
                  .status = 0},
        // 62 MiB and one byte: the buffer's mapping, rounded up to whole 2 MiB huge pages, is
        // the cgroup's whole 64 MiB, more than it has left; the bytes filled are not, and a huge
        // page the cgroup cannot take is faulted in as small pages.
        // The same, with the cgroup's memory.stat unreadable to crc: what the cgroup holds beyond
        // its page cache is not known, and the kernel decides.
        room_case{.name = "fits_where_the_cgroups_memory_stat_is_unreadable",
                  .where = staging::stat_unreadable,
                  .limit = 64 * mib,
                  .size = 16 * mib,
                  .option = "-c",
                  .status = 0},
        room_case{.name = "fits_only_in_small_pages",
                  .where = staging::own_limit,
                  .limit = 64 * mib,
                  .size = 62 * mib + 1,
                  .option = "-a",
                  .status = 0},
        // 704 KiB below a limit of 256 MiB: the file alone would fit, but not with the page
        // tables of its buffer and what crc itself holds.
        room_case{.name = "barely_too_large_add",
                  .where = staging::own_limit,
                  .limit = 256 * mib,
                  .size = 256 * mib - 704 * kib,
                  .option = "-a",
                  .status = 250},
        room_case{.name = "barely_too_large_check",
                  .where = staging::own_limit,
                  .limit = 256 * mib,
                  .size = 256 * mib - 704 * kib,
                  .option = "-c",
                  .status = 250},
        // 2 MiB below: it fits with all that, and is not refused.
        room_case{.name = "fits_with_its_page_tables_add",
                  .where = staging::own_limit,
                  .limit = 256 * mib,
                  .size = 254 * mib,
                  .option = "-a",
                  .status = 0},
        room_case{.name = "fits_with_its_page_tables_check",
                  .where = staging::own_limit,
                  .limit = 256 * mib,
                  .size = 254 * mib,
                  .option = "-c",
                  .status = 0},
        // The limit is the parent's; crc's own cgroup sets none.
        room_case{.name = "larger_than_the_parents_limit",
                  .where = staging::parent_limit,
                  .limit = 64 * mib,
                  .size = 256 * mib,
                  .option = "-a",
                  .status = 250},
        room_case{.name = "fits_in_the_parents_limit",
                  .where = staging::parent_limit,
                  .limit = 64 * mib,
                  .size = 16 * mib,
                  .option = "-a",
                  .status = 0},
        // 76 MiB of dentries in a cgroup of 96 MiB: the kernel frees them as memory is wanted.
        room_case{.name = "fits_beside_reclaimable_dentries",
                  .where = staging::dentries,
                  .limit = 96 * mib,
                  .size = 48 * mib,
                  .option = "-a",
                  .status = 0},
        room_case{.name = "larger_than_a_limit_mounted_at_a_space",
                  .where = staging::mounted_at_space,
                  .limit = 64 * mib,
                  .size = 100 * mib,
                  .option = "-a",
                  .status = 250},
        room_case{.name = "larger_than_a_limit_mounted_at_a_tab",
                  .where = staging::mounted_at_space,
                  .limit = 64 * mib,
                  .size = 100 * mib,
                  .option = "-a",
                  .status = 250,
                  .point = "m\tx"},
        room_case{.name = "larger_than_a_limit_mounted_at_a_newline",
                  .where = staging::mounted_at_space,
                  .limit = 64 * mib,
                  .size = 100 * mib,
                  .option = "-a",
                  .status = 250,
                  .point = "m\nx"},
        room_case{.name = "larger_than_a_limit_mounted_at_a_backslash",
                  .where = staging::mounted_at_space,
                  .limit = 64 * mib,
                  .size = 100 * mib,
                  .option = "-a",
                  .status = 250,
                  .point = "m\\x"},
        room_case{.name = "fits_beside_a_decoy_of_the_escaped_name",
                  .where = staging::decoy_folder,
                  .limit = 64 * mib,
                  .size = 16 * mib,
                  .option = "-a",
                  .status = 0},
        room_case{.name = "larger_than_a_bound_cgroup_named_with_a_space",
                  .where = staging::bound_with_space,
                  .limit = 64 * mib,
                  .size = 100 * mib,
                  .option = "-a",
                  .status = 250},
        // In a cgroup namespace that keeps the host's mount of the hierarchy, the folders
        // between the mount's root and the namespace's are not named: the kernel decides.
        room_case{.name = "larger_than_the_namespace_roots_limit",
                  .where = staging::namespace_root,
                  .limit = 64 * mib,
                  .size = 100 * mib,
                  .option = "-a",
                  .status = 250,
                  .or_killed = true},
        room_case{.name = "larger_than_the_limit_above_a_namespace_child",
                  .where = staging::namespace_child,
                  .limit = 64 * mib,
                  .size = 100 * mib,
                  .option = "-c",
                  .status = 250,
                  .or_killed = true},
        room_case{.name = "fits_in_a_namespace",
                  .where = staging::namespace_child,
                  .limit = 64 * mib,
                  .size = 16 * mib,
                  .option = "-a",
                  .status = 0},
        room_case{.name = "larger_than_a_limit_seen_under_a_covered_mount",
                  .where = staging::covered,
                  .limit = 64 * mib,
                  .size = 100 * mib,
                  .option = "-a",
                  .status = 250},
        room_case{.name = "fits_in_a_limit_seen_under_a_covered_mount",
                  .where = staging::covered,
                  .limit = 64 * mib,
                  .size = 16 * mib,
                  .option = "-a",
                  .status = 0},
        // crc's own cgroup bound over its folder: the parent's limit is not seen above the bind
        // mount, and the kernel decides.
        room_case{.name = "larger_than_the_parents_limit_bound_over_itself",
                  .where = staging::bound_over_itself,
                  .limit = 64 * mib,
                  .size = 100 * mib,
                  .option = "-a",
                  .status = 250,
                  .or_killed = true},
        room_case{.name = "fits_in_the_parents_limit_bound_over_itself",
                  .where = staging::bound_over_itself,
                  .limit = 64 * mib,
                  .size = 16 * mib,
                  .option = "-a",
                  .status = 0},
        // The limit is the sibling's, which covers the mount point, not crc's: never a refusal.
        // Without mount IDs, the cgroup bound back over the sibling's folder is taken for one
        // below the sibling, whose limit is then taken for crc's.
        room_case{.name = "larger_than_the_limit_of_another_that_covers_the_mount_point",
                  .where = staging::covered_by_other,
                  .limit = 64 * mib,
                  .size = 100 * mib,
                  .option = "-a",
                  .status = 0,
                  .status_without_mount_ids = 250}),
    case_table::name_of);

} // namespace
