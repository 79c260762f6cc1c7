#include "memory_cgroup.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "descriptor.h"

namespace crc_tool {

namespace {

// A cgroup limit this large stands for none: the kernel's "max" in cgroup v1.
constexpr std::uint64_t unlimited = std::uint64_t{1} << 62;

// Calls `each` with every line of `text`.
template <typename Each>
void for_each_line(std::string_view text, Each each)
{
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        each(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

// Returns the number that `text` starts with ("max" is unlimited); nothing when there is none.
std::optional<std::uint64_t> number_in(std::string_view text)
{
    if (text.substr(0, 3) == "max") {
        return unlimited;
    }
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return std::nullopt;
    }
    return std::strtoull(std::string(text).c_str(), nullptr, 10);
}

std::optional<std::uint64_t> number_in_file(const std::string& path)
{
    return number_in(text_of(path));
}

// Returns the value of `key` in a list of "key value" lines such as memory.stat or /proc/meminfo
// (where spaces pad the value); 0 when it is absent.
std::uint64_t value_of(std::string_view list, std::string_view key)
{
    std::uint64_t found = 0;
    for_each_line(list, [&](std::string_view line) {
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ' ') {
            line.remove_prefix(key.size());
            line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
            found = number_in(line).value_or(0);
        }
    });
    return found;
}

// The words of one line, split at `separator`: the nth, or "" past the last.
std::string_view word(std::string_view line, std::size_t nth, char separator = ' ')
{
    for (; nth > 0; --nth) {
        const std::size_t next = line.find(separator);
        if (next == std::string_view::npos) {
            return {};
        }
        line.remove_prefix(next + 1);
    }
    return line.substr(0, line.find(separator));
}

// Returns whether `name` is one of the comma-separated words of `list`.
bool listed(std::string_view list, std::string_view name)
{
    for (;;) {
        const std::size_t comma = list.find(',');
        if (list.substr(0, comma) == name) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list.remove_prefix(comma + 1);
    }
}

// The names of one cgroup hierarchy's files, v2 and v1 alike.
struct hierarchy {
    const char* limit;
    const char* usage;
    const char* file_cache_active;
    const char* file_cache_inactive;
    const char* swap_limit; // v2: swap alone; v1: memory and swap together
    const char* swap_usage;
    bool swap_counts_memory; // v1's swap files count memory too
};

constexpr hierarchy version_2{
    "memory.max",      "memory.current",      "active_file", "inactive_file",
    "memory.swap.max", "memory.swap.current", false};
constexpr hierarchy version_1{"memory.limit_in_bytes",
                              "memory.usage_in_bytes",
                              "total_active_file",
                              "total_inactive_file",
                              "memory.memsw.limit_in_bytes",
                              "memory.memsw.usage_in_bytes",
                              true};

// Where this process's cgroup of one hierarchy can be seen: its folder, and the folder the
// hierarchy is mounted on, the highest of its ancestors that can be seen.
struct cgroup_place {
    std::string folder;
    std::string top;
};

// Returns where this process's cgroup is in the hierarchy mounted as `fs_type` (cgroup2, or
// cgroup with the memory controller), from /proc/self/cgroup and /proc/self/mountinfo; an empty
// folder when it is not to be seen.
cgroup_place cgroup_folder(std::string_view fs_type, std::string_view cgroups,
                           std::string_view mounts)
{
    const bool v2 = fs_type == "cgroup2";
    std::string_view path;
    bool member = false;
    for_each_line(cgroups, [&](std::string_view line) {
        const std::string_view controllers = word(line, 1, ':');
        if (!member && (v2 ? word(line, 0, ':') == "0" && controllers.empty()
                           : listed(controllers, "memory"))) {
            member = true;
            path = line.substr(line.find(':', line.find(':') + 1) + 1);
        }
    });
    cgroup_place place;
    if (!member) {
        return place;
    }
    // "36 25 0:31 /ROOT /MOUNT_POINT OPTIONS... - TYPE SOURCE SUPER_OPTIONS"
    for_each_line(mounts, [&](std::string_view line) {
        const std::size_t dash = line.find(" - ");
        if (!place.folder.empty() || dash == std::string_view::npos) {
            return;
        }
        const std::string_view tail = line.substr(dash + 3);
        if (word(tail, 0) != fs_type || (!v2 && !listed(word(tail, 2), "memory"))) {
            return;
        }
        const std::string_view root = word(line, 3);
        const std::string_view point = word(line, 4);
        if (root == "/") {
            place.folder = std::string(point) + (path == "/" ? "" : std::string(path));
        } else if (path.substr(0, root.size()) == root) {
            place.folder = std::string(point) + std::string(path.substr(root.size()));
        }
        place.top = point;
    });
    return place;
}

// Returns the room the cgroup in `folder` leaves, or nothing when it sets no limit.
std::optional<std::uint64_t> room_in(const std::string& folder, const hierarchy& names,
                                     std::uint64_t swap_free)
{
    const std::optional<std::uint64_t> limit = number_in_file(folder + "/" + names.limit);
    const std::optional<std::uint64_t> usage = number_in_file(folder + "/" + names.usage);
    if (!limit || !usage || *limit >= unlimited) {
        return std::nullopt;
    }
    const std::string stat = text_of(folder + "/memory.stat");
    const std::uint64_t cache =
        value_of(stat, names.file_cache_active) + value_of(stat, names.file_cache_inactive);
    const std::uint64_t held = *usage > cache ? *usage - cache : 0;
    const std::uint64_t memory_room = *limit > held ? *limit - held : 0;
    const std::optional<std::uint64_t> swap_limit = number_in_file(folder + "/" + names.swap_limit);
    const std::optional<std::uint64_t> swap_usage = number_in_file(folder + "/" + names.swap_usage);
    if (!swap_limit || !swap_usage || *swap_limit >= unlimited) {
        return memory_room + swap_free;
    }
    if (names.swap_counts_memory) {
        const std::uint64_t both_held = *swap_usage > cache ? *swap_usage - cache : 0;
        const std::uint64_t both_room = *swap_limit > both_held ? *swap_limit - both_held : 0;
        return std::min(memory_room + swap_free, both_room);
    }
    const std::uint64_t swap_room = *swap_limit > *swap_usage ? *swap_limit - *swap_usage : 0;
    return memory_room + std::min(swap_free, swap_room);
}

// Returns the least room over the cgroup in `folder` and its ancestors up to `top`, the root of
// what this process can see of the hierarchy.
std::optional<std::uint64_t> least_room(std::string folder, const std::string& top,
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
        folder.resize(folder.rfind('/'));
    }
}

} // namespace

std::optional<std::uint64_t> memory_cgroup_room()
{
    const std::string cgroups = text_of("/proc/self/cgroup");
    if (cgroups.empty()) {
        return std::nullopt;
    }
    // /proc/meminfo gives kB.
    return memory_cgroup_room(cgroups, text_of("/proc/self/mountinfo"),
                              value_of(text_of("/proc/meminfo"), "SwapFree:") * 1024);
}

std::optional<std::uint64_t> memory_cgroup_room(std::string_view cgroups, std::string_view mounts,
                                                std::uint64_t swap_free)
{
    std::optional<std::uint64_t> least;
    for (const auto& [fs_type, names] :
         {std::pair{"cgroup2", version_2}, std::pair{"cgroup", version_1}}) {
        const cgroup_place place = cgroup_folder(fs_type, cgroups, mounts);
        // A cgroup v1 with a swappiness of 0 (docker's --memory-swappiness=0) never swaps out
        // what it holds: its reclaim, and any ancestor's, takes only page cache from it.
        const bool swaps = place.folder.empty() ||
                           number_in_file(place.folder + "/memory.swappiness").value_or(1) != 0;
        const std::optional<std::uint64_t> room =
            place.folder.empty()
                ? std::nullopt
                : least_room(place.folder, place.top, names, swaps ? swap_free : 0);
        if (room) {
            least = std::min(least.value_or(*room), *room);
        }
    }
    return least;
}

} // namespace crc_tool
