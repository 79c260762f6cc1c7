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

// Returns the room the cgroup in `folder` leaves, or nothing when it sets no limit.
std::optional<std::uint64_t> room_in(const path_text& folder, const hierarchy& names,
                                     std::uint64_t swap_free)
{
    const std::optional<std::uint64_t> limit = number_in_file(folder, names.limit);
    const std::optional<std::uint64_t> usage = number_in_file(folder, names.usage);
    if (!limit || !usage || *limit >= unlimited) {
        return std::nullopt;
    }
    const std::optional<reclaimable> known = reclaimable_in(folder, names);
    if (!known) {
        return std::nullopt;
    }
    const reclaimable given_back = *known;
    const std::uint64_t held = less(*usage, given_back.file_cache + given_back.kernel);
    const std::uint64_t memory_room = less(*limit, held);
    const std::optional<std::uint64_t> swap_limit = number_in_file(folder, names.swap_limit);
    const std::optional<std::uint64_t> swap_usage = number_in_file(folder, names.swap_usage);
    if (!swap_limit || !swap_usage || *swap_limit >= unlimited) {
        return memory_room + swap_free;
    }
    if (names.swap_counts_memory) {
        const std::uint64_t both_held =
            less(*swap_usage, given_back.file_cache + given_back.kernel);
        return std::min(memory_room + swap_free, less(*swap_limit, both_held));
    }
    return memory_room + std::min(swap_free, less(*swap_limit, *swap_usage));
}

// Returns the least room over the cgroup in `folder` and its ancestors up to `top`, the root of
// what this process can see of the hierarchy.
std::optional<std::uint64_t> least_room(path_text& folder, const path_text& top,
                                        const hierarchy& names, std::uint64_t swap_free)
{
    std::optional<std::uint64_t> least;
    for (;;) {
        const std::optional<std::uint64_t> room = room_in(folder, names, swap_free);
        if (room) {
            least = std::min(least.value_or(*room), *room);
        }
        if (folder.size() <= top.size()) {
            return least;
        }
        folder.resize(folder.view().rfind('/'));
    }
}

// Returns the free swap that /proc/meminfo gives (in kB); 0 when it cannot be read.
std::uint64_t swap_free()
{
    line_reader meminfo("/proc/meminfo");
    while (const std::optional<std::string_view> line = meminfo.next()) {
        if (const std::optional<std::uint64_t> kib = value_in(*line, "SwapFree:")) {
            return *kib * 1024;
        }
    }
    return 0;
}

} // namespace

std::optional<std::uint64_t> memory_cgroup_room()
{
    return memory_cgroup_room("/proc/self/cgroup", "/proc/self/mountinfo", swap_free());
}

std::optional<std::uint64_t> memory_cgroup_room(const char* cgroups, const char* mounts,
                                                std::uint64_t swap_free)
{
    std::optional<std::uint64_t> least;
    for (const hierarchy& names : {version_2, version_1}) {
        cgroup_place place = cgroup_folder(names, cgroups, mounts);
        if (!place.found) {
            continue;
        }
        // A cgroup v1 with a swappiness of 0 (docker's --memory-swappiness=0) never swaps out
        // what it holds: its reclaim, and any ancestor's, takes only page cache from it.
        const bool swaps = number_in_file(place.folder, "memory.swappiness").value_or(1) != 0;
        const std::optional<std::uint64_t> room =
            least_room(place.folder, place.top, names, swaps ? swap_free : 0);
        if (room) {
            least = std::min(least.value_or(*room), *room);
        }
    }
    return least;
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
    // A smaller buffer is not worth the look: reading the cgroup's files would cost more than
    // the whole run, and crc holds about as much as that already.
    constexpr std::size_t checked_from = std::size_t{128} << 10;
    if (size < checked_from) {
        return true;
    }
    const std::optional<std::uint64_t> room = memory_cgroup_room();
    return !room || *room >= memory_needed(size);
}

} // namespace crc_tool
