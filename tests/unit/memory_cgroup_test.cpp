// The room a memory cgroup leaves, read from a folder laid out as the kernel lays out a cgroup
// hierarchy (v2 and v1), with the texts of /proc/self/cgroup and /proc/self/mountinfo that lead
// there, written as the kernel writes them: the machine running the tests has one hierarchy at
// most, and CI machines another.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "case_table.h"
#include "crc_folder.h"
#include "memory_cgroup.h"

namespace {

using crc_tool::memory_cgroup_room;

constexpr std::uint64_t mib = 1 << 20;

std::string bytes(std::uint64_t count)
{
    return std::to_string(count) + "\n";
}

// Returns `path` as /proc/self/mountinfo writes it: a space, tab, newline and backslash as
// \040, \011, \012 and \134 (the kernel's show_mountinfo).
std::string escaped(const std::string& path)
{
    std::string text;
    for (const char c : path) {
        switch (c) {
        case ' ': text += "\\040"; break;
        case '\t': text += "\\011"; break;
        case '\n': text += "\\012"; break;
        case '\\': text += "\\134"; break;
        default: text += c;
        }
    }
    return text;
}

// `count` lines of other mounts, one of them longer than any line a path can make.
std::string other_mounts(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += std::to_string(100 + i) + " 22 0:" + std::to_string(50 + i) + " / /run/user/" +
                 std::to_string(i) + " rw,nosuid - tmpfs tmpfs rw,size=1024k\n";
    }
    return lines + "99 22 0:49 / /" + std::string(70000, 'o') + " rw - tmpfs tmpfs rw\n";
}

struct cgroup_case {
    const char* name;
    std::string cgroups; // /proc/self/cgroup
    std::string mount;   // the hierarchy's line of /proc/self/mountinfo; {top} is its folder
    std::vector<std::pair<std::string, std::string>> files; // below {top}: path, text
    std::uint64_t swap_free;
    std::optional<std::uint64_t> expected;
    std::string top = "cgroup";    // the folder's name
    std::string other_mounts = {}; // listed before the hierarchy
};
using case_table::PrintTo;

const std::string v2_mount = "30 23 0:26 / {top} rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const std::string v1_mount = "35 25 0:31 / {top} rw,nosuid - cgroup cgroup rw,memory\n";
const std::string v1_limit = "9223372036854771712\n"; // what v1 reports for no limit

// The files of a cgroup v2 at `path` with a limit of `limit`, holding `held` bytes.
std::vector<std::pair<std::string, std::string>> v2_cgroup(const std::string& path,
                                                           std::uint64_t limit, std::uint64_t held)
{
    return {{path + "/memory.max", bytes(limit)},
            {path + "/memory.current", bytes(held)},
            {path + "/memory.stat", "anon " + std::to_string(held) + "\n"}};
}

class MemoryCgroupRoom : public CrcFolder, public ::testing::WithParamInterface<cgroup_case> {};

TEST_P(MemoryCgroupRoom, IsTheLeastLimitLessWhatCannotBeGivenBack)
{
    const cgroup_case& c = GetParam();
    const std::string top = folder + "/" + c.top;
    std::filesystem::create_directories(top);
    // As in the kernel's hierarchies, every cgroup has a memory.stat; "{folder}" makes one that
    // cannot be read.
    std::vector<std::pair<std::string, std::string>> files = c.files;
    for (const auto& [path, text] : c.files) {
        const std::filesystem::path cgroup = std::filesystem::path(path).parent_path();
        const std::string stat = (cgroup / "memory.stat").string();
        if (std::none_of(files.begin(), files.end(),
                         [&](const auto& f) { return f.first == stat; })) {
            files.emplace_back(stat, "");
        }
    }
    for (const auto& [path, text] : files) {
        const std::filesystem::path written = top + "/" + path;
        std::filesystem::create_directories(text == "{folder}" ? written : written.parent_path());
        if (text != "{folder}") {
            write_file(written, text);
        }
    }
    // The hierarchy's line names first the mount its folders are on, as the kernel's does; the
    // lines before it keep the numbers they have.
    struct statx on {};
    ASSERT_EQ(::statx(AT_FDCWD, top.c_str(), 0, STATX_MNT_ID, &on), 0);
    std::string mount = c.mount;
    mount.replace(0, mount.find(' '), std::to_string(on.stx_mnt_id));
    std::string mounts = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + c.other_mounts + mount;
    for (std::size_t at = mounts.find("{top}"); at != std::string::npos;
         at = mounts.find("{top}", at)) {
        mounts.replace(at, 5, escaped(top));
    }
    write_file(folder + "/proc-mountinfo", mounts);
    write_file(folder + "/proc-cgroup", c.cgroups);
    EXPECT_EQ(memory_cgroup_room((folder + "/proc-cgroup").c_str(),
                                 (folder + "/proc-mountinfo").c_str(), c.swap_free),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hierarchies, MemoryCgroupRoom,
    ::testing::Values(
        // 40 MiB charged, 30 MiB of it page cache: 10 MiB held of 64.
        cgroup_case{.name = "v2_own_limit",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = {{"job/memory.max", bytes(64 * mib)},
                              {"job/memory.current", bytes(40 * mib)},
                              {"job/memory.stat", "anon 10485760\nactive_file 20971520\n"
                                                  "inactive_file 10485760\nfile_mapped 0\n"}},
                    .swap_free = 0,
                    .expected = 54 * mib},
        // The parent's limit is the tighter one; the child sets none.
        cgroup_case{.name = "v2_ancestor_limit",
                    .cgroups = "0::/ci/job\n",
                    .mount = v2_mount,
                    .files = {{"ci/memory.max", bytes(32 * mib)},
                              {"ci/memory.current", bytes(30 * mib)},
                              {"ci/memory.stat", "anon 31457280\n"},
                              {"ci/job/memory.max", "max\n"},
                              {"ci/job/memory.current", bytes(20 * mib)},
                              {"ci/job/memory.stat", "anon 20971520\n"}},
                    .swap_free = 0,
                    .expected = 2 * mib},
        // Full, but 12 MiB of its swap allowance is left and the machine has more free.
        cgroup_case{.name = "v2_swap_allowance",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = {{"job/memory.max", bytes(64 * mib)},
                              {"job/memory.current", bytes(64 * mib)},
                              {"job/memory.stat", "anon 67108864\n"},
                              {"job/memory.swap.max", bytes(16 * mib)},
                              {"job/memory.swap.current", bytes(4 * mib)}},
                    .swap_free = 100 * mib,
                    .expected = 12 * mib},
        // The same, with less swap free on the machine than the cgroup may still use.
        cgroup_case{.name = "v2_less_swap_free_than_allowed",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = {{"job/memory.max", bytes(64 * mib)},
                              {"job/memory.current", bytes(64 * mib)},
                              {"job/memory.stat", "anon 67108864\n"},
                              {"job/memory.swap.max", bytes(16 * mib)},
                              {"job/memory.swap.current", bytes(4 * mib)}},
                    .swap_free = 5 * mib,
                    .expected = 5 * mib},
        // No swap limit: all the machine's free swap is room, beside the 4 MiB of memory left.
        cgroup_case{.name = "v2_free_swap_without_a_swap_limit",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = v2_cgroup("job", 64 * mib, 60 * mib),
                    .swap_free = 20 * mib,
                    .expected = 24 * mib},
        cgroup_case{.name = "v2_no_limit",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = {{"job/memory.max", "max\n"}, {"job/memory.current", bytes(64 * mib)}},
                    .swap_free = 0,
                    .expected = std::nullopt},
        // 96 MiB charged, 76 MiB of it dentries the kernel may free: 20 MiB held.
        cgroup_case{.name = "v2_reclaimable_slab",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = {{"job/memory.max", bytes(96 * mib)},
                              {"job/memory.current", bytes(96 * mib)},
                              {"job/memory.stat", "anon 20971520\nslab_reclaimable 79691776\n"
                                                  "slab_unreclaimable 1048576\n"}},
                    .swap_free = 0,
                    .expected = 76 * mib},
        // Memory and swap together: 34 MiB held of 80, less than 32 MiB of memory plus swap.
        cgroup_case{.name = "v1_memory_and_swap",
                    .cgroups = "5:cpu,cpuacct:/\n4:memory:/job\n0::/\n",
                    .mount = v1_mount,
                    .files = {{"memory.limit_in_bytes", v1_limit},
                              {"memory.usage_in_bytes", bytes(900 * mib)},
                              {"job/memory.limit_in_bytes", bytes(64 * mib)},
                              {"job/memory.usage_in_bytes", bytes(48 * mib)},
                              {"job/memory.stat", "cache 0\ntotal_active_file 8388608\n"
                                                  "total_inactive_file 8388608\n"},
                              {"job/memory.memsw.limit_in_bytes", bytes(80 * mib)},
                              {"job/memory.memsw.usage_in_bytes", bytes(50 * mib)}},
                    .swap_free = 100 * mib,
                    .expected = 46 * mib},
        // The same, where the machine has only 4 MiB of swap free: 32 MiB of memory and that.
        cgroup_case{.name = "v1_less_swap_free_than_memory_and_swap_allow",
                    .cgroups = "4:memory:/job\n",
                    .mount = v1_mount,
                    .files = {{"job/memory.limit_in_bytes", bytes(64 * mib)},
                              {"job/memory.usage_in_bytes", bytes(48 * mib)},
                              {"job/memory.stat", "total_active_file 8388608\n"
                                                  "total_inactive_file 8388608\n"},
                              {"job/memory.memsw.limit_in_bytes", bytes(80 * mib)},
                              {"job/memory.memsw.usage_in_bytes", bytes(50 * mib)}},
                    .swap_free = 4 * mib,
                    .expected = 36 * mib},
        // 40 MiB held of 64, and 512 MiB of swap free that a swappiness of 0 never uses.
        cgroup_case{.name = "v1_swappiness_0",
                    .cgroups = "4:memory:/job\n",
                    .mount = v1_mount,
                    .files = {{"job/memory.limit_in_bytes", bytes(64 * mib)},
                              {"job/memory.usage_in_bytes", bytes(48 * mib)},
                              {"job/memory.stat", "total_active_file 8388608\n"},
                              {"job/memory.swappiness", "0\n"}},
                    .swap_free = 512 * mib,
                    .expected = 24 * mib},
        // cgroup v1 says how much kernel memory a cgroup holds, not how much of it the kernel
        // can free: all 70 MiB of it is room, beside the 20 MiB held.
        cgroup_case{.name = "v1_kernel_memory",
                    .cgroups = "4:memory:/job\n",
                    .mount = v1_mount,
                    .files = {{"job/memory.limit_in_bytes", bytes(96 * mib)},
                              {"job/memory.usage_in_bytes", bytes(90 * mib)},
                              {"job/memory.kmem.usage_in_bytes", bytes(70 * mib)},
                              {"job/memory.stat", "total_active_file 0\n"}},
                    .swap_free = 0,
                    .expected = 76 * mib},
        // A container's view: the hierarchy is mounted from the container's own cgroup down.
        cgroup_case{.name = "v1_mounted_below_its_root",
                    .cgroups = "4:memory:/machine/box/job\n",
                    .mount = "35 25 0:31 /machine/box {top} rw - cgroup cgroup rw,memory\n",
                    .files = {{"memory.limit_in_bytes", bytes(128 * mib)},
                              {"memory.usage_in_bytes", bytes(100 * mib)},
                              {"job/memory.limit_in_bytes", v1_limit},
                              {"job/memory.usage_in_bytes", bytes(10 * mib)}},
                    .swap_free = 0,
                    .expected = 28 * mib},
        // Mounted from /machine/box, which holds not /machine/boxer.
        cgroup_case{.name = "v1_mounted_below_a_sibling",
                    .cgroups = "4:memory:/machine/boxer/job\n",
                    .mount = "35 25 0:31 /machine/box {top} rw - cgroup cgroup rw,memory\n",
                    .files = {{"../boxer/job/memory.limit_in_bytes", bytes(mib)},
                              {"../boxer/job/memory.usage_in_bytes", "0\n"}},
                    .swap_free = 0,
                    .expected = std::nullopt,
                    .top = "box"},
        // The cgroup /box bound over the hierarchy's mount point, as a container runtime binds
        // it: the covered mount is still listed first, and the path its line gives, box/job
        // below the covering mount, is another cgroup's folder (with a tighter limit) on the
        // covering mount, not a folder of its own mount.
        cgroup_case{.name = "v1_mount_point_covered_by_a_bind_mount",
                    .cgroups = "4:memory:/box/job\n",
                    .mount = "36 35 0:31 /box {top} rw - cgroup cgroup rw,memory\n",
                    .files = {{"job/memory.limit_in_bytes", bytes(64 * mib)},
                              {"job/memory.usage_in_bytes", bytes(40 * mib)},
                              {"box/job/memory.limit_in_bytes", bytes(mib)},
                              {"box/job/memory.usage_in_bytes", "0\n"}},
                    .swap_free = 0,
                    .expected = 24 * mib,
                    .other_mounts = "999999 25 0:31 / {top} rw - cgroup cgroup rw,memory\n"},
        // The kernel escapes the mount point's space; /proc/self/cgroup writes names as they
        // are.
        cgroup_case{.name = "v2_mounted_at_a_space",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = v2_cgroup("job", 64 * mib, 10 * mib),
                    .swap_free = 0,
                    .expected = 54 * mib,
                    .top = "m x"},
        cgroup_case{.name = "v2_mounted_at_a_tab_newline_and_backslash",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = v2_cgroup("job", 64 * mib, 10 * mib),
                    .swap_free = 0,
                    .expected = 54 * mib,
                    .top = "m\t\n\\x"},
        // Anyone may make a folder named as the kernel writes "m x": it is not read.
        cgroup_case{.name = "v2_beside_a_decoy_of_the_escaped_name",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = {{"job/memory.max", bytes(64 * mib)},
                              {"job/memory.current", bytes(10 * mib)},
                              {"../m\\040x/job/memory.max", bytes(mib)},
                              {"../m\\040x/job/memory.current", "0\n"}},
                    .swap_free = 0,
                    .expected = 54 * mib,
                    .top = "m x"},
        // /proc/self/cgroup writes a cgroup's name as it is: this one holds a backslash.
        cgroup_case{.name = "v1_cgroup_named_like_an_escape",
                    .cgroups = "4:memory:/m\\040x/job\n",
                    .mount = v1_mount,
                    .files = {{"m\\040x/job/memory.limit_in_bytes", bytes(64 * mib)},
                              {"m\\040x/job/memory.usage_in_bytes", bytes(40 * mib)}},
                    .swap_free = 0,
                    .expected = 24 * mib},
        cgroup_case{.name = "v1_mounted_below_a_cgroup_named_with_a_space",
                    .cgroups = "4:memory:/machine/a b\\c/job\n",
                    .mount = "35 25 0:31 /machine/a\\040b\\134c {top} rw - cgroup cgroup "
                             "rw,memory\n",
                    .files = {{"memory.limit_in_bytes", bytes(128 * mib)},
                              {"memory.usage_in_bytes", bytes(100 * mib)},
                              {"job/memory.limit_in_bytes", v1_limit}},
                    .swap_free = 0,
                    .expected = 28 * mib},
        // After unshare -C, with the hierarchy's mount kept: the mount's root is three levels
        // above the namespace's, and the folders between are not named. The kernel decides,
        // though the namespace's own cgroup sets a limit.
        cgroup_case{.name = "v2_mounted_above_its_namespace",
                    .cgroups = "0::/\n",
                    .mount = "30 23 0:26 /../../.. {top} rw - cgroup2 cgroup2 rw\n",
                    .files = v2_cgroup("a/b/ns", 64 * mib, 10 * mib),
                    .swap_free = 0,
                    .expected = std::nullopt},
        // Moved out of its namespace, to a sibling of the namespace's root.
        cgroup_case{.name = "v2_outside_its_namespace",
                    .cgroups = "0::/../other\n",
                    .mount = "30 23 0:26 /.. {top} rw - cgroup2 cgroup2 rw\n",
                    .files = v2_cgroup("other", 64 * mib, 60 * mib),
                    .swap_free = 0,
                    .expected = 4 * mib},
        // Thousands of other mounts, and one too long to read, before the hierarchy's.
        cgroup_case{.name = "v2_after_many_mounts",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = v2_cgroup("job", 64 * mib, 10 * mib),
                    .swap_free = 0,
                    .expected = 54 * mib,
                    .other_mounts = other_mounts(20000)},
        // A limit that cannot be understood leaves the kernel to decide.
        cgroup_case{
            .name = "v2_limit_not_a_number",
            .cgroups = "0::/job\n",
            .mount = v2_mount,
            .files = {{"job/memory.max", "lots\n"}, {"job/memory.current", bytes(10 * mib)}},
            .swap_free = 0,
            .expected = std::nullopt},
        cgroup_case{.name = "v2_limit_past_64_bits",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = {{"job/memory.max", "99999999999999999999999\n"},
                              {"job/memory.current", bytes(10 * mib)}},
                    .swap_free = 0,
                    .expected = std::nullopt},
        // What the cgroup holds cannot be told from what it has charged: the kernel decides.
        cgroup_case{.name = "v2_stat_unreadable",
                    .cgroups = "0::/job\n",
                    .mount = v2_mount,
                    .files = {{"job/memory.max", bytes(64 * mib)},
                              {"job/memory.current", bytes(64 * mib)},
                              {"job/memory.stat", "{folder}"}},
                    .swap_free = 0,
                    .expected = std::nullopt},
        // A cgroup named "a\nb" writes a line of its own into /proc/self/cgroup: which cgroup
        // is crc's cannot be told, and "a", another cgroup, is not taken for it.
        cgroup_case{.name = "v1_cgroup_named_with_a_newline",
                    .cgroups = "4:memory:/a\nb/job\n0::/\n",
                    .mount = v1_mount,
                    .files = {{"a\nb/job/memory.limit_in_bytes", bytes(64 * mib)},
                              {"a\nb/job/memory.usage_in_bytes", bytes(40 * mib)},
                              {"a/memory.limit_in_bytes", bytes(mib)},
                              {"a/memory.usage_in_bytes", "0\n"}},
                    .swap_free = 0,
                    .expected = std::nullopt},
        cgroup_case{
            .name = "v1_cgroup_named_like_an_entry",
            .cgroups = "4:memory:/a\n4:memory:/b\n0::/\n",
            .mount = v1_mount,
            .files = {{"a/memory.limit_in_bytes", bytes(mib)}, {"a/memory.usage_in_bytes", "0\n"}},
            .swap_free = 0,
            .expected = std::nullopt},
        // Listed in /proc/self/cgroup, but no such hierarchy is mounted.
        cgroup_case{.name = "not_mounted",
                    .cgroups = "0::/job\n",
                    .mount = "",
                    .files = {},
                    .swap_free = 0,
                    .expected = std::nullopt}),
    case_table::name_of);

} // namespace
