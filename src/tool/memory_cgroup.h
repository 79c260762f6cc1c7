// The memory that this process's memory cgroup still lets it have. Past a cgroup's limit the
// kernel does not fail an allocation: it reclaims what it can and then kills a process in the
// cgroup, and a buffer that is mapped lazily is charged only as it is filled. So the room is
// asked for before the buffer is filled, and a buffer that cannot fit is not begun.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace crc_tool {

// Returns how many more bytes this process may be charged before the limit of its memory cgroup
// or of one of its ancestors (cgroup v2 or v1) is reached: the limit, less what the cgroup holds
// beyond what the kernel gives back when memory is wanted (its page cache, and its reclaimable
// kernel memory), plus the swap it may still use; the least of these over every cgroup that can
// be seen. Nothing when no limit can be seen or understood (no cgroup file system or no /proc
// mounted, no limit set, a file that cannot be read).
std::optional<std::uint64_t> memory_cgroup_room();

// Returns the room as memory_cgroup_room() does, with the texts of /proc/self/cgroup and
// /proc/self/mountinfo read from the files `cgroups` and `mounts`, and `swap_free` as the free
// swap in bytes; the cgroups' own files are read where those texts say.
std::optional<std::uint64_t> memory_cgroup_room(const char* cgroups, const char* mounts,
                                                std::uint64_t swap_free);

// Returns what filling a buffer of `size` bytes charges this process's memory cgroup: the
// buffer's pages, and the page tables that map them when the kernel can give it only small pages.
std::uint64_t memory_needed(std::size_t size);

// Returns whether a buffer of `size` bytes can be filled within the room that this process's
// memory cgroup leaves; true, without a look, for a buffer under 16 MiB, and when no limit can be
// seen (the kernel then decides).
bool memory_cgroup_holds(std::size_t size);

} // namespace crc_tool
