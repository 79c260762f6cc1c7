#include "memory_cgroup.h"

#include <algorithm>
#include <string_view>

#include "cgroup_place.h"
#include "proc_text.h"

namespace crc_tool {

namespace {

constexpr std::size_t page = 4096;

// What one cgroup's memory.stat says of the memory the kernel can give back.
struct reclaimable {
    std::uint64_t file_cache = 0;
    std::uint64_t kernel = 0;
};

// Returns what the memory.stat of the cgroup in `folder` says the kernel can give back; nothing
// when it cannot be read: then what the cgroup holds is not known.
std::optional<reclaimable> reclaimable_in(const path_text& folder, const hierarchy& names)
{
    reclaimable found;
    path_text path(folder.view());
    path.append("/memory.stat");
    line_reader stat(path.c_str());
    while (const std::optional<std::string_view> line = stat.next()) {
        for (const char* key : {names.file_cache_active, names.file_cache_inactive}) {
            found.file_cache += value_in(*line, key).value_or(0);
        }
        if (names.kernel_reclaimable_stat != nullptr) {
            found.kernel += value_in(*line, names.kernel_reclaimable_stat).value_or(0);
        }
    }
    if (!stat.readable()) {
        return std::nullopt;
    }
    if (names.kernel_file != nullptr) {
        found.kernel = number_in_file(folder, names.kernel_file).value_or(0);
    }
    return found;
}

// Returns `from` less `taken`, or 0 when `taken` is more.
std::uint64_t less(std::uint64_t from, std::uint64_t taken)
{
    return from > taken ? from - taken : 0;
}

// The machine's free swap, which /proc/meminfo gives, read only once it is wanted.
struct free_swap {
    std::optional<std::uint64_t> bytes;

    // Returns the free swap in bytes; 0 when /proc/meminfo cannot be read.
    std::uint64_t get()
    {
        if (!bytes) {
            bytes = 0;
            line_reader meminfo("/proc/meminfo");
            while (const std::optional<std::string_view> line = meminfo.next()) {
                if (const std::optional<std::uint64_t> kib = value_in(*line, "SwapFree:")) {
                    bytes = *kib * 1024;
                    break;
                }
            }
        }
        return *bytes;
    }
};

// Returns the room the cgroup in `folder`, whose limit is `limit`, leaves; nothing when what it
// holds cannot be read.
std::optional<std::uint64_t> room_in(const path_text& folder, std::uint64_t limit,
                                     const hierarchy& names, free_swap& swap)
{
    const std::optional<std::uint64_t> usage = number_in_file(folder, names.usage);
    const std::optional<reclaimable> known = usage ? reclaimable_in(folder, names) : std::nullopt;
    if (!known) {
        return std::nullopt;
    }
    const std::uint64_t given_back = known->file_cache + known->kernel;
    const std::uint64_t memory_room = less(limit, less(*usage, given_back));
    const std::optional<std::uint64_t> swap_limit = number_in_file(folder, names.swap_limit);
    const std::optional<std::uint64_t> swap_usage = number_in_file(folder, names.swap_usage);
    if (!swap_limit || !swap_usage || *swap_limit >= unlimited) {
        return memory_room + swap.get();
    }
    if (names.swap_counts_memory) {
        const std::uint64_t both_held = less(*swap_usage, given_back);
        return std::min(memory_room + swap.get(), less(*swap_limit, both_held));
    }
    const std::uint64_t allowance = less(*swap_limit, *swap_usage);
    return memory_room + (allowance == 0 ? 0 : std::min(swap.get(), allowance));
}

// Returns the least room over the cgroup in `place` and its ancestors up to the root of what
// this process can see of the hierarchy; nothing when none of them sets a limit. Only a cgroup
// with a limit has the rest of its files read.
std::optional<std::uint64_t> least_room(const cgroup_place& place, const hierarchy& names,
                                        free_swap& machine_swap)
{
    std::optional<std::uint64_t> least;
    free_swap none{0};
    free_swap* swap = nullptr;
    path_text folder(place.folder.view());
    for (;;) {
        const std::optional<std::uint64_t> limit = number_in_file(folder, names.limit);
        if (limit && *limit < unlimited) {
            if (swap == nullptr) {
                // A cgroup v1 with a swappiness of 0 (docker's --memory-swappiness=0) never
                // swaps out what it holds: its reclaim, and any ancestor's, takes only page
                // cache from it.
                const bool swaps = names.swappiness == nullptr ||
                                   number_in_file(place.folder, names.swappiness).value_or(1) != 0;
                swap = swaps ? &machine_swap : &none;
            }
            if (const std::optional<std::uint64_t> room = room_in(folder, *limit, names, *swap)) {
                least = std::min(least.value_or(*room), *room);
            }
        }
        if (folder.size() <= place.top.size()) {
            return least;
        }
        folder.resize(folder.view().rfind('/'));
    }
}

// Returns the room, as memory_cgroup_room() does, from the files `cgroups` and `mounts`.
std::optional<std::uint64_t> least_room(const char* cgroups, const char* mounts, free_swap& swap)
{
    const cgroup_places places = cgroup_folders(cgroups, mounts);
    std::optional<std::uint64_t> least;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::optional<std::uint64_t> room =
            places.of[i].found ? least_room(places.of[i], *hierarchies[i], swap) : std::nullopt;
        if (room) {
            least = std::min(least.value_or(*room), *room);
        }
    }
    return least;
}

} // namespace

std::optional<std::uint64_t> memory_cgroup_room()
{
    free_swap swap;
    return least_room("/proc/self/cgroup", "/proc/self/mountinfo", swap);
}

std::optional<std::uint64_t> memory_cgroup_room(const char* cgroups, const char* mounts,
                                                std::uint64_t swap_free)
{
    free_swap swap{swap_free};
    return least_room(cgroups, mounts, swap);
}

std::uint64_t memory_needed(std::size_t size)
{
    // Near the limit the kernel maps the buffer in small pages: one 8-byte entry for each, and a
    // table page more for each 1 GiB it spans. Beyond the buffer and its tables, crc is charged
    // for what it touches after the room is asked: its stack, its heap and data pages, and the
    // kernel's own objects for the mapping. Measured under a 256 MiB limit, a crc that needs
    // the C library alone held 190 KiB beyond the buffer and its tables when the kernel killed
    // it, part of it charged before the room was asked; 96 KiB is counted for the rest. More
    // would refuse files that fit: 256 KiB refused some that a crc without the check protected.
    constexpr std::uint64_t further_charges = 96 * 1024;
    const std::uint64_t pages = (std::uint64_t{size} + page - 1) / page;
    const std::uint64_t entries = (pages * 8 + page - 1) / page * page;
    const std::uint64_t tables = entries + (std::uint64_t{size} >> 30) * page + page;
    return pages * page + tables + further_charges;
}

bool memory_cgroup_holds(std::size_t size)
{
    // The look reads /proc/self/cgroup, mountinfo and a file of each cgroup level: about a tenth
    // of a run on a cached file of 8 MiB, and more beside a smaller one. Below 16 MiB a file is
    // left to the kernel, as where no limit can be seen.
    constexpr std::size_t looked_at_from = std::size_t{16} << 20;
    if (size < looked_at_from) {
        return true;
    }
    const std::optional<std::uint64_t> room = memory_cgroup_room();
    return !room || *room >= memory_needed(size);
}

} // namespace crc_tool
