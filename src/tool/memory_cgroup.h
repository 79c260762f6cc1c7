// The memory that this process's memory cgroup still lets it have. Past a cgroup's limit the
// kernel does not fail an allocation: it reclaims what it can and then kills a process in the
// cgroup, and a buffer that is mapped lazily is charged only as it is filled. So the room is
// asked for before the buffer is filled, and a buffer that cannot fit is not begun.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace crc_tool {

// Returns how many more bytes this process may be charged before the limit of its memory cgroup
// or of one of its ancestors (cgroup v2 or v1) is reached: the limit, less what the cgroup holds
// beyond its page cache (which the kernel gives back when memory is wanted), plus the swap it may
// still use; the least of these over every cgroup that can be seen. Nothing when no limit can be
// seen (no cgroup file system or no /proc mounted, or no limit set).
std::optional<std::uint64_t> memory_cgroup_room();

// Returns the room as memory_cgroup_room() does, from `cgroups` and `mounts` (the texts of
// /proc/self/cgroup and /proc/self/mountinfo) and `swap_free`, the free swap in bytes; the
// cgroups' own files are read where those texts say.
std::optional<std::uint64_t> memory_cgroup_room(std::string_view cgroups, std::string_view mounts,
                                                std::uint64_t swap_free);

} // namespace crc_tool
