// Where this process's memory cgroup is to be seen: the names of each hierarchy's files (cgroup
// v2 and v1), and its folder found from /proc/self/cgroup and /proc/self/mountinfo, even when
// the hierarchy is mounted from above this process's cgroup namespace. What the folder's files
// say is memory_cgroup.cpp's to work out.
#pragma once

#include <string_view>

#include "proc_text.h"

namespace crc_tool {

// The names of one cgroup hierarchy's files, v2 and v1 alike.
struct hierarchy {
    std::string_view fs_type;
    const char* limit;
    const char* usage;
    const char* file_cache_active;
    const char* file_cache_inactive;
    // Kernel memory the kernel can give back: v2 says how much of it is; v1 says only how much
    // kernel memory there is, all of which counts as room then.
    const char* kernel_reclaimable_stat;
    const char* kernel_file;
    const char* swap_limit; // v2: swap alone; v1: memory and swap together
    const char* swap_usage;
    bool swap_counts_memory; // v1's swap files count memory too
};

inline constexpr hierarchy version_2{
    "cgroup2",          "memory.max", "memory.current",  "active_file",         "inactive_file",
    "slab_reclaimable", nullptr,      "memory.swap.max", "memory.swap.current", false};
inline constexpr hierarchy version_1{"cgroup",
                                     "memory.limit_in_bytes",
                                     "memory.usage_in_bytes",
                                     "total_active_file",
                                     "total_inactive_file",
                                     nullptr,
                                     "memory.kmem.usage_in_bytes",
                                     "memory.memsw.limit_in_bytes",
                                     "memory.memsw.usage_in_bytes",
                                     true};

// Where this process's cgroup of one hierarchy can be seen: its folder, and the folder the
// hierarchy is mounted on, the highest of its ancestors that can be seen.
struct cgroup_place {
    path_text folder;
    path_text top;
    bool found = false;
};

// Returns where this process's cgroup is in `names`'s hierarchy, from /proc/self/cgroup and
// /proc/self/mountinfo (the files `cgroups` and `mounts`); not found when it is not to be seen.
cgroup_place cgroup_folder(const hierarchy& names, const char* cgroups, const char* mounts);

} // namespace crc_tool
