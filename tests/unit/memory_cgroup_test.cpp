// The room a memory cgroup leaves, read from a folder laid out as the kernel lays out a cgroup
// hierarchy (v2 and v1), with the texts of /proc/self/cgroup and /proc/self/mountinfo that lead
// there: the machine running the tests has one hierarchy at most, and CI machines another.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crc_folder.h"
#include "memory_cgroup.h"

namespace {

using crc_tool::memory_cgroup_room;

constexpr std::uint64_t mib = 1 << 20;

std::string bytes(std::uint64_t count)
{
    return std::to_string(count) + "\n";
}

struct cgroup_case {
    const char* name;
    std::string cgroups; // /proc/self/cgroup
    std::string mount;   // the hierarchy's line of /proc/self/mountinfo; {top} is its folder
    std::vector<std::pair<std::string, std::string>> files; // below {top}: path, text
    std::uint64_t swap_free;
    std::optional<std::uint64_t> expected;
};

void PrintTo(const cgroup_case& c, std::ostream* os)
{
    *os << c.name;
}

const std::string v2_mount = "30 23 0:26 / {top} rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const std::string v1_mount = "35 25 0:31 / {top} rw,nosuid - cgroup cgroup rw,memory\n";
const std::string v1_limit = "9223372036854771712\n"; // what v1 reports for no limit

class MemoryCgroupRoom : public CrcFolder, public ::testing::WithParamInterface<cgroup_case> {};

TEST_P(MemoryCgroupRoom, IsTheLeastLimitLessWhatCannotBeGivenBack)
{
    const cgroup_case& c = GetParam();
    const std::string top = folder + "/cgroup";
    for (const auto& [path, text] : c.files) {
        const std::filesystem::path written = top + "/" + path;
        std::filesystem::create_directories(written.parent_path());
        write_file(written, text);
    }
    std::string mounts = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + c.mount;
    if (const std::size_t at = mounts.find("{top}"); at != std::string::npos) {
        mounts.replace(at, 5, top);
    }
    EXPECT_EQ(memory_cgroup_room(c.cgroups, mounts, c.swap_free), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hierarchies, MemoryCgroupRoom,
    ::testing::Values(
        // 40 MiB charged, 30 MiB of it page cache: 10 MiB held of 64.
        cgroup_case{"v2_own_limit",
                    "0::/job\n",
                    v2_mount,
                    {{"job/memory.max", bytes(64 * mib)},
                     {"job/memory.current", bytes(40 * mib)},
                     {"job/memory.stat", "anon 10485760\nactive_file 20971520\n"
                                         "inactive_file 10485760\nfile_mapped 0\n"}},
                    0,
                    54 * mib},
        // The parent's limit is the tighter one; the child sets none.
        cgroup_case{"v2_ancestor_limit",
                    "0::/ci/job\n",
                    v2_mount,
                    {{"ci/memory.max", bytes(32 * mib)},
                     {"ci/memory.current", bytes(30 * mib)},
                     {"ci/memory.stat", "anon 31457280\n"},
                     {"ci/job/memory.max", "max\n"},
                     {"ci/job/memory.current", bytes(20 * mib)},
                     {"ci/job/memory.stat", "anon 20971520\n"}},
                    0,
                    2 * mib},
        // Full, but 12 MiB of its swap allowance is left and the machine has more free.
        cgroup_case{"v2_swap_allowance",
                    "0::/job\n",
                    v2_mount,
                    {{"job/memory.max", bytes(64 * mib)},
                     {"job/memory.current", bytes(64 * mib)},
                     {"job/memory.stat", "anon 67108864\n"},
                     {"job/memory.swap.max", bytes(16 * mib)},
                     {"job/memory.swap.current", bytes(4 * mib)}},
                    100 * mib,
                    12 * mib},
        cgroup_case{"v2_no_limit",
                    "0::/job\n",
                    v2_mount,
                    {{"job/memory.max", "max\n"}, {"job/memory.current", bytes(64 * mib)}},
                    0,
                    std::nullopt},
        // Memory and swap together: 34 MiB held of 80, less than 32 MiB of memory plus swap.
        cgroup_case{"v1_memory_and_swap",
                    "5:cpu,cpuacct:/\n4:memory:/job\n0::/\n",
                    v1_mount,
                    {{"memory.limit_in_bytes", v1_limit},
                     {"memory.usage_in_bytes", bytes(900 * mib)},
                     {"job/memory.limit_in_bytes", bytes(64 * mib)},
                     {"job/memory.usage_in_bytes", bytes(48 * mib)},
                     {"job/memory.stat", "cache 0\ntotal_active_file 8388608\n"
                                         "total_inactive_file 8388608\n"},
                     {"job/memory.memsw.limit_in_bytes", bytes(80 * mib)},
                     {"job/memory.memsw.usage_in_bytes", bytes(50 * mib)}},
                    100 * mib,
                    46 * mib},
        // 40 MiB held of 64, and 512 MiB of swap free that a swappiness of 0 never uses.
        cgroup_case{"v1_swappiness_0",
                    "4:memory:/job\n",
                    v1_mount,
                    {{"job/memory.limit_in_bytes", bytes(64 * mib)},
                     {"job/memory.usage_in_bytes", bytes(48 * mib)},
                     {"job/memory.stat", "total_active_file 8388608\n"},
                     {"job/memory.swappiness", "0\n"}},
                    512 * mib,
                    24 * mib},
        // A container's view: the hierarchy is mounted from the container's own cgroup down.
        cgroup_case{"v1_mounted_below_its_root",
                    "4:memory:/machine/box/job\n",
                    "35 25 0:31 /machine/box {top} rw - cgroup cgroup rw,memory\n",
                    {{"memory.limit_in_bytes", bytes(128 * mib)},
                     {"memory.usage_in_bytes", bytes(100 * mib)},
                     {"job/memory.limit_in_bytes", v1_limit},
                     {"job/memory.usage_in_bytes", bytes(10 * mib)}},
                    0,
                    28 * mib},
        // Listed in /proc/self/cgroup, but no such hierarchy is mounted.
        cgroup_case{"not_mounted", "0::/job\n", "", {}, 0, std::nullopt}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

} // namespace
