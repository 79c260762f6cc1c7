#include "cgroup_place.h"

#include <charconv>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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

// Returns whether the file `path` lists this process, one number a line, as cgroup.procs does.
bool lists_this_process(const char* path)
{
    char own[24];
    const auto [end, error] = std::to_chars(own, own + sizeof own, ::getpid());
    const std::string_view pid(own, static_cast<std::size_t>(end - own));
    line_reader procs(path);
    while (const std::optional<std::string_view> line = procs.next()) {
        if (*line == pid) {
            return true;
        }
    }
    return false;
}

// Returns whether `folder` is this process's cgroup: its cgroup.procs lists the process.
bool holds_this_process(const path_text& folder)
{
    path_text procs(folder.view());
    procs.append("/cgroup.procs");
    return folder.whole() && procs.whole() && lists_this_process(procs.c_str());
}

// The mount a folder is on: the kernel's mount ID, as mountinfo's lines give it first.
struct folder_mount {
    bool folder = false; // the path leads to a folder
    bool known = false;  // the kernel says which mount (Linux 5.8 and later)
    std::uint64_t id = 0;
};

// Returns the mount the folder at `path` is on.
folder_mount mount_of(const char* path)
{
    kernel_statx status{};
    if (statx_or_fstatat(AT_FDCWD, path, 0, statx_mount_id, &status) != 0 ||
        !S_ISDIR(status.stx_mode)) {
        return {};
    }
    const std::optional<std::uint64_t> id = mount_id_of(status);
    return {.folder = true, .known = id.has_value(), .id = id.value_or(0)};
}

// Returns whether every folder above `folder`, up to and with the mount point (its first `top`
// characters), is on the mount `id`: a mount point covered by another cgroup's folder is not.
bool ancestors_on_mount(const path_text& folder, std::size_t top, std::uint64_t id)
{
    path_text above(folder.view());
    for (std::size_t slash = above.view().rfind('/');
         slash != std::string_view::npos && slash >= top; slash = above.view().rfind('/')) {
        above.resize(slash);
        const folder_mount on = mount_of(above.size() == 0 ? "/" : above.c_str());
        if (!on.folder || on.id != id) {
            return false;
        }
    }
    return true;
}

// Returns whether `folder`, where the mountinfo line that gives `mount_id` first leads below
// the line's mount point (`top` characters of it), is this process's cgroup. Where another mount
// covers a mount point of the hierarchy (a bind mount of one of its cgroups, as a container
// runtime makes), the covered mount is still listed, and the path its line gives leads into the
// covering mount: to no folder, or to another cgroup's, whose limits are not crc's. A folder on
// the line's own mount is taken at one call. One on another is taken only where it lists this
// process and every folder above it is on the line's mount: a cgroup bound over itself, whose
// ancestors the line still leads to. Where the kernel does not tell a file's mount (before Linux
// 5.8), a folder is taken only where it lists this process.
bool cgroup_of_this_process(const path_text& folder, std::size_t top, std::string_view mount_id)
{
    const folder_mount on = folder.whole() ? mount_of(folder.c_str()) : folder_mount{};
    if (!on.folder || !on.known) {
        return on.folder && holds_this_process(folder);
    }
    std::uint64_t id = 0;
    const auto [end, error] =
        std::from_chars(mount_id.data(), mount_id.data() + mount_id.size(), id);
    if (error != std::errc() || end != mount_id.data() + mount_id.size()) {
        return false;
    }
    return id == on.id || (holds_this_process(folder) && ancestors_on_mount(folder, top, id));
}

// At most this many folders are looked through for a cgroup whose place is not named.
constexpr int most_folders_searched = 4096;

// Looks for this process's cgroup `levels` folders below `folder`, then `below` it: the one that
// lists this process. Returns whether it was found, with `folder` then its path.
bool search(path_text& folder, std::size_t levels, std::string_view below, int& budget)
{
    if (levels == 0) {
        const std::size_t size = folder.size();
        folder.append(below);
        if (holds_this_process(folder)) {
            return true;
        }
        folder.resize(size);
        return false;
    }
    DIR* const listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return false;
    }
    bool found = false;
    const std::size_t size = folder.size();
    while (!found && budget-- > 0) {
        const dirent* const entry = ::readdir(listing);
        if (entry == nullptr) {
            break;
        }
        const std::string_view name = entry->d_name;
        if (entry->d_type != DT_DIR || name == "." || name == "..") {
            continue;
        }
        folder.append("/").append(name);
        found = folder.whole() && search(folder, levels - 1, below, budget);
        if (!found) {
            folder.resize(size);
        }
    }
    ::closedir(listing);
    return found;
}

// Returns whether `line` begins as a line of /proc/self/cgroup does: "ID:CONTROLLERS:".
bool begins_an_entry(std::string_view line)
{
    const std::size_t colon = line.find(':');
    return colon != 0 && colon != std::string_view::npos &&
           part(line, 0, colon).find_first_not_of("0123456789") == std::string_view::npos &&
           part(line, colon + 1).find(':') != std::string_view::npos;
}

// Returns this process's cgroup in `names`'s hierarchy as /proc/self/cgroup (the file
// `cgroups`) gives it: relative to the root of its cgroup namespace, and written as the kernel
// names it, unescaped (a newline in a name carries it on to the next line). Nothing when it is
// not listed, or listed twice, as only a name that holds a whole line of its own can make it.
std::optional<path_text> listed_cgroup(const char* cgroups, const hierarchy& names)
{
    const bool v2 = names.fs_type == "cgroup2";
    std::optional<path_text> found;
    bool continued = false;
    line_reader lines(cgroups);
    while (const std::optional<std::string_view> line = lines.next()) {
        if (!begins_an_entry(*line)) {
            if (continued) {
                found->append("\n").append(*line);
            }
            continue;
        }
        continued = false;
        if (v2 ? begins(*line, "0::") : listed(word(*line, 1, ':'), "memory")) {
            if (found) {
                return std::nullopt;
            }
            const std::size_t second = line->find(':', line->find(':') + 1);
            found = path_text(part(*line, second + 1));
            continued = true;
        }
    }
    return found;
}

} // namespace

cgroup_place cgroup_folder(const hierarchy& names, const char* cgroups, const char* mounts)
{
    cgroup_place place;
    const std::optional<path_text> listed_path = listed_cgroup(cgroups, names);
    if (!listed_path || !listed_path->whole()) {
        return place;
    }
    std::string_view path = listed_path->view();
    const std::size_t path_up = levels_up(path);
    // "36 25 0:31 /ROOT /MOUNT_POINT OPTIONS... - TYPE SOURCE SUPER_OPTIONS"
    line_reader lines(mounts);
    while (const std::optional<std::string_view> line = lines.next()) {
        const std::size_t dash = line->find(" - ");
        if (dash == std::string_view::npos) {
            continue;
        }
        const std::string_view tail = part(*line, dash + 3);
        if (word(tail, 0) != names.fs_type ||
            (names.fs_type == "cgroup" && !listed(word(tail, 2), "memory"))) {
            continue;
        }
        const path_text root_text = unescaped(word(*line, 3));
        const path_text point = unescaped(word(*line, 4));
        if (!root_text.whole() || !point.whole()) {
            continue;
        }
        std::string_view root = root_text.view();
        const std::size_t root_up = levels_up(root);
        // A hierarchy mounted at / leads to its folders as "/job", not "//job".
        place.top = path_text(point.view() == "/" ? std::string_view() : point.view());
        place.folder = place.top;
        if (root_up == path_up) {
            // Both below the same cgroup: the process's is in the mount if below its root.
            if (begins(path, root) && (path.size() == root.size() || path[root.size()] == '/')) {
                place.folder.append(part(path, root.size()));
                place.found =
                    cgroup_of_this_process(place.folder, place.top.size(), word(*line, 0));
            }
        } else if (root_up > path_up && root.empty()) {
            // The mount's root is above the root of this process's cgroup namespace (as after
            // unshare -C): the folders between are not named, and are looked for.
            int budget = most_folders_searched;
            place.found = search(place.folder, root_up - path_up, path, budget);
        }
        if (place.found) {
            return place;
        }
    }
    return place;
}

} // namespace crc_tool
