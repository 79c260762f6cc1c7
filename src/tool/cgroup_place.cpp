#include "cgroup_place.h"

#include <charconv>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

#include "kernel_calls.h"

namespace crc_tool {

namespace {

// Splits a path of /proc/self/cgroup or a root of /proc/self/mountinfo, relative to the root of
// this process's cgroup namespace, into how many levels it first goes up ("/../.." is 2) and
// the path it then goes down ("" for none, else from a "/").
std::size_t levels_up(std::string_view& path)
{
    std::size_t up = 0;
    while (begins(path, "/..") && (path.size() == 3 || path[3] == '/')) {
        path.remove_prefix(3);
        ++up;
    }
    if (path == "/") {
        path = {};
    }
    return up;
}

// Returns whether `folder` is a folder on the mount that the mountinfo line giving `mount_id`
// first stands for. Where another mount covers a mount point of the hierarchy (a bind mount of
// one of its cgroups, as a container runtime makes), the covered mount is still listed, and the
// path its line gives leads into the covering mount: to no folder, or to another cgroup's, whose
// limits are not crc's. Where the kernel does not tell a file's mount (before Linux 5.8), any
// folder is taken.
bool on_the_lines_mount(const path_text& folder, std::string_view mount_id)
{
    kernel_statx status{};
    if (!folder.whole() ||
        statx_or_fstatat(AT_FDCWD, folder.c_str(), 0, statx_mount_id, &status) != 0 ||
        !S_ISDIR(status.stx_mode)) {
        return false;
    }
    const std::optional<std::uint64_t> on = mount_id_of(status);
    if (!on) {
        return true;
    }
    std::uint64_t id = 0;
    const auto [end, error] =
        std::from_chars(mount_id.data(), mount_id.data() + mount_id.size(), id);
    return error == std::errc() && end == mount_id.data() + mount_id.size() && id == *on;
}

// Returns whether `line` begins as a line of /proc/self/cgroup does: "ID:CONTROLLERS:".
bool begins_an_entry(std::string_view line)
{
    const std::size_t colon = line.find(':');
    return colon != 0 && colon != std::string_view::npos &&
           part(line, 0, colon).find_first_not_of("0123456789") == std::string_view::npos &&
           part(line, colon + 1).find(':') != std::string_view::npos;
}

// This process's cgroup in one hierarchy as /proc/self/cgroup names it.
struct listing {
    path_text path;
    bool listed = false;
    bool doubtful = false; // which cgroup the file names cannot be told
};

// Reads this process's cgroup in each hierarchy from /proc/self/cgroup (the file `cgroups`):
// relative to the root of its cgroup namespace, and written as the kernel names it, unescaped.
// A name that holds a newline writes a line of its own, which the file cannot tell from an
// entry, or a line that is no entry; a cgroup listed twice, or followed by such a line, is
// doubtful.
void read_listings(const char* cgroups, listing (&found)[2])
{
    listing* last = nullptr;
    line_reader lines(cgroups);
    while (const std::optional<std::string_view> line = lines.next()) {
        if (!begins_an_entry(*line)) {
            if (last != nullptr) {
                last->doubtful = true;
            }
            continue;
        }
        last = nullptr;
        const std::size_t first = line->find(':');
        const std::size_t second = line->find(':', first + 1);
        const std::string_view controllers = part(*line, first + 1, second - first - 1);
        const bool in[2] = {begins(*line, "0::"), listed(controllers, "memory")};
        for (std::size_t i = 0; i < 2; ++i) {
            if (in[i]) {
                found[i].doubtful = found[i].doubtful || found[i].listed;
                found[i].listed = true;
                found[i].path = path_text(part(*line, second + 1));
                last = &found[i];
            }
        }
    }
}

// Returns which of `hierarchies` the mountinfo line with the fields after its " - " (`tail`)
// mounts, or 2 for none.
std::size_t hierarchy_of(std::string_view tail)
{
    const std::string_view type = word(tail, 0);
    if (type == version_2.fs_type) {
        return 0;
    }
    return type == version_1.fs_type && listed(word(tail, 2), "memory") ? 1 : 2;
}

// Sets `place` to the folder of the cgroup `path`, `up` levels above the root of this process's
// cgroup namespace first, where the mountinfo line `line` of its hierarchy mounts it or one of
// its ancestors on a folder of the line's own mount.
void place_by(std::string_view line, std::string_view path, std::size_t up, cgroup_place& place)
{
    // "36 25 0:31 /ROOT /MOUNT_POINT OPTIONS... - TYPE SOURCE SUPER_OPTIONS"
    const path_text root_text = unescaped(word(line, 3));
    const path_text point = unescaped(word(line, 4));
    if (!root_text.whole() || !point.whole()) {
        return;
    }
    std::string_view root = root_text.view();
    // Both below the same cgroup: the process's is in the mount if below its root. A mount whose
    // root is above the namespace's root (as after unshare -C) does not name the folders
    // between, and is not taken.
    if (levels_up(root) != up || !begins(path, root) ||
        (path.size() != root.size() && path[root.size()] != '/')) {
        return;
    }
    // A hierarchy mounted at / leads to its folders as "/job", not "//job".
    place.top = path_text(point.view() == "/" ? std::string_view() : point.view());
    place.folder = place.top;
    place.folder.append(part(path, root.size()));
    place.found = on_the_lines_mount(place.folder, word(line, 0));
}

} // namespace

cgroup_places cgroup_folders(const char* cgroups, const char* mounts)
{
    cgroup_places places;
    listing listings[2];
    read_listings(cgroups, listings);
    std::string_view paths[2];
    std::size_t ups[2] = {};
    bool sought[2] = {};
    for (std::size_t i = 0; i < 2; ++i) {
        sought[i] = listings[i].listed && !listings[i].doubtful && listings[i].path.whole();
        paths[i] = listings[i].path.view();
        ups[i] = levels_up(paths[i]);
    }
    line_reader lines(mounts);
    for (std::optional<std::string_view> line; (sought[0] || sought[1]) && (line = lines.next());) {
        const std::size_t dash = line->find(" - ");
        const std::size_t i =
            dash == std::string_view::npos ? 2 : hierarchy_of(part(*line, dash + 3));
        if (i < 2 && sought[i]) {
            place_by(*line, paths[i], ups[i], places.of[i]);
            sought[i] = !places.of[i].found;
        }
    }
    return places;
}

} // namespace crc_tool
