// Where this process's memory cgroup is to be seen: the names of each hierarchy's files (cgroup
// v2 and v1), and its folder in each, found from /proc/self/cgroup and /proc/self/mountinfo
// read once for both. What the folders' files say is memory_cgroup.cpp's to work out.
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
    const char* swappiness;  // v1's, where 0 keeps the cgroup's memory out of swap
};

inline constexpr hierarchy version_2{.fs_type = "cgroup2",
                                     .limit = "memory.max",
                                     .usage = "memory.current",
                                     .file_cache_active = "active_file",
                                     .file_cache_inactive = "inactive_file",
                                     .kernel_reclaimable_stat = "slab_reclaimable",
                                     .kernel_file = nullptr,
                                     .swap_limit = "memory.swap.max",
                                     .swap_usage = "memory.swap.current",
                                     .swap_counts_memory = false,
                                     .swappiness = nullptr};
inline constexpr hierarchy version_1{.fs_type = "cgroup",
                                     .limit = "memory.limit_in_bytes",
                                     .usage = "memory.usage_in_bytes",
                                     .file_cache_active = "total_active_file",
                                     .file_cache_inactive = "total_inactive_file",
                                     .kernel_reclaimable_stat = nullptr,
                                     .kernel_file = "memory.kmem.usage_in_bytes",
                                     .swap_limit = "memory.memsw.limit_in_bytes",
                                     .swap_usage = "memory.memsw.usage_in_bytes",
                                     .swap_counts_memory = true,
                                     .swappiness = "memory.swappiness"};

// Both hierarchies, in the order of cgroup_places::of.
inline constexpr const hierarchy* hierarchies[] = {&version_2, &version_1};

// Where this process's cgroup of one hierarchy can be seen: its folder, and the folder the
// hierarchy is mounted on, the highest of its ancestors that can be seen.
struct cgroup_place {
    path_text folder;
    path_text top;
    bool found = false;
};

// Where this process's cgroup is in each hierarchy, as `hierarchies` lists them.
struct cgroup_places {
    cgroup_place of[2];
};

// Returns where this process's cgroup is in each hierarchy, from /proc/self/cgroup and
// /proc/self/mountinfo (the files `cgroups` and `mounts`, each read once); not found where it
// is not to be seen on a mount of the hierarchy from the cgroup, or from one above it, down.
cgroup_places cgroup_folders(const char* cgroups, const char* mounts);

} // namespace crc_tool
