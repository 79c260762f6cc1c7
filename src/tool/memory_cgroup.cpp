#include "memory_cgroup.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <string_view>

#include "descriptor.h"

namespace crc_tool {

namespace {

// A cgroup limit this large stands for none: the kernel's "max" in cgroup v1.
constexpr std::uint64_t unlimited = std::uint64_t{1} << 62;

constexpr std::size_t page = 4096;

// Returns up to `count` characters of `text` from `from` on, none past its end. (The standard
// library's substr throws there, and crc takes in nothing that throws.)
std::string_view part(std::string_view text, std::size_t from,
                      std::size_t count = std::string_view::npos)
{
    from = std::min(from, text.size());
    return {text.data() + from, std::min(count, text.size() - from)};
}

// Returns whether `text` begins with `prefix`.
bool begins(std::string_view text, std::string_view prefix)
{
    return part(text, 0, prefix.size()) == prefix;
}

// Reads a file a line at a time through a buffer of its own, so that a file of any length
// (/proc/self/mountinfo lists every mount) needs no more memory than its longest line. A line
// longer than the buffer is passed over whole.
class line_reader {
public:
    explicit line_reader(const char* path) : fd_(::openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC)) {}
    line_reader(const line_reader&) = delete;
    line_reader& operator=(const line_reader&) = delete;

    // Returns whether the file was opened and every read of it so far succeeded.
    bool readable() const
    {
        return fd_.valid();
    }

    // Returns the next line, without its newline; nothing at the end of the file, and from a
    // read error on.
    std::optional<std::string_view> next()
    {
        bool overlong = false;
        while (fd_.valid()) {
            const std::string_view held(buffer_ + begin_, end_ - begin_);
            const std::size_t newline = held.find('\n');
            if (newline != std::string_view::npos) {
                begin_ += newline + 1;
                if (!overlong) {
                    return part(held, 0, newline);
                }
                overlong = false;
                continue;
            }
            if (ended_) {
                begin_ = end_;
                if (held.empty() || overlong) {
                    return std::nullopt;
                }
                return held; // the last line, which has no newline
            }
            if (begin_ == 0 && end_ == sizeof buffer_) {
                overlong = true;
                end_ = 0;
            } else {
                std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
                end_ -= begin_;
                begin_ = 0;
            }
            const ssize_t got =
                restarted([&] { return ::read(fd_.get(), buffer_ + end_, sizeof buffer_ - end_); });
            if (got < 0) {
                fd_.reset(); // readable() no more
                return std::nullopt;
            }
            ended_ = got == 0;
            end_ += static_cast<std::size_t>(got);
        }
        return std::nullopt;
    }

private:
    unique_fd fd_;
    bool ended_ = false;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // Enough for a mount whose root and mount point are each a whole PATH_MAX, escaped.
    char buffer_[4 * 2 * PATH_MAX + 1024];
};

// A path built in place. Once something does not fit, it stays unusable: every file read from
// it is then missing.
class path_text {
public:
    path_text() = default;
    explicit path_text(std::string_view text)
    {
        append(text);
    }

    path_text& append(std::string_view text)
    {
        if (size_ + text.size() >= sizeof text_) {
            whole_ = false;
        } else {
            std::memcpy(text_ + size_, text.data(), text.size());
            size_ += text.size();
            text_[size_] = '\0';
        }
        return *this;
    }
    // Returns the path, or "" when something did not fit.
    const char* c_str() const
    {
        return whole_ ? text_ : "";
    }
    std::string_view view() const
    {
        return {text_, size_};
    }
    // Makes the path unusable, as one that did not fit is.
    void spoil()
    {
        whole_ = false;
    }
    bool whole() const
    {
        return whole_;
    }
    std::size_t size() const
    {
        return size_;
    }
    void resize(std::size_t size)
    {
        size_ = std::min(size, size_);
        text_[size_] = '\0';
    }

private:
    char text_[PATH_MAX] = {};
    std::size_t size_ = 0;
    bool whole_ = true;
};

// Returns the number that `text` starts with ("max" is unlimited); nothing when there is none,
// or when it is too large to be a count of bytes.
std::optional<std::uint64_t> number_in(std::string_view text)
{
    if (begins(text, "max")) {
        return unlimited;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

// Returns the number in the file `name` of the folder `folder`.
std::optional<std::uint64_t> number_in_file(const path_text& folder, std::string_view name)
{
    path_text path(folder.view());
    path.append("/").append(name);
    char text[64];
    const std::optional<std::string_view> read = text_of(path.c_str(), text);
    return read ? number_in(*read) : std::nullopt;
}

// Returns the value of `key` in a "key value" line such as those of memory.stat or /proc/meminfo
// (where spaces pad the value); nothing when the line is another key's.
std::optional<std::uint64_t> value_in(std::string_view line, std::string_view key)
{
    if (line.size() <= key.size() || !begins(line, key) || line[key.size()] != ' ') {
        return std::nullopt;
    }
    line.remove_prefix(key.size());
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    return number_in(line);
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
    return part(line, 0, line.find(separator));
}

// Returns whether `name` is one of the comma-separated words of `list`.
bool listed(std::string_view list, std::string_view name)
{
    for (;;) {
        const std::size_t comma = list.find(',');
        if (part(list, 0, comma) == name) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list.remove_prefix(comma + 1);
    }
}

// Returns a field of /proc/self/mountinfo as it names a file: the kernel writes a space, tab,
// newline and backslash in a root or mount point as \040, \011, \012 and \134 (so a backslash
// in a field is always the start of one).
path_text unescaped(std::string_view field)
{
    path_text text;
    while (!field.empty()) {
        const std::size_t backslash = std::min(field.find('\\'), field.size());
        text.append(part(field, 0, backslash));
        field.remove_prefix(backslash);
        if (field.empty()) {
            break;
        }
        const bool octal = field.size() >= 4 && field[1] >= '0' && field[1] <= '3' &&
                           field[2] >= '0' && field[2] <= '7' && field[3] >= '0' && field[3] <= '7';
        if (!octal) {
            // Not the kernel's own writing: such a name is not to be guessed at.
            text.spoil();
            break;
        }
        const char byte =
            static_cast<char>((field[1] - '0') * 64 + (field[2] - '0') * 8 + (field[3] - '0'));
        text.append({&byte, 1});
        field.remove_prefix(4);
    }
    return text;
}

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

// At most this many folders are looked through for a cgroup whose place is not named.
constexpr int most_folders_searched = 4096;

// Looks for this process's cgroup `levels` folders below `folder`, then `below` it: the one that
// lists this process. Returns whether it was found, with `folder` then its path.
bool search(path_text& folder, std::size_t levels, std::string_view below, int& budget)
{
    if (levels == 0) {
        const std::size_t size = folder.size();
        folder.append(below);
        path_text procs(folder.view());
        procs.append("/cgroup.procs");
        if (folder.whole() && procs.whole() && lists_this_process(procs.c_str())) {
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

constexpr hierarchy version_2{
    "cgroup2",          "memory.max", "memory.current",  "active_file",         "inactive_file",
    "slab_reclaimable", nullptr,      "memory.swap.max", "memory.swap.current", false};
constexpr hierarchy version_1{"cgroup",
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

// Returns where this process's cgroup is in `names`'s hierarchy, from /proc/self/cgroup and
// /proc/self/mountinfo (the files `cgroups` and `mounts`); not found when it is not to be seen.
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
                place.found = place.folder.whole();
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

// What one cgroup's memory.stat says of the memory the kernel can give back.
struct reclaimable {
    std::uint64_t file_cache = 0;
    std::uint64_t kernel = 0;
};

// Nothing when memory.stat cannot be read: then what the cgroup holds is not known.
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
    // the C library alone took 190 KiB more than the tables by the time the kernel killed it,
    // so 256 KiB is counted for them.
    constexpr std::uint64_t further_charges = 256 * 1024;
    const std::uint64_t pages = (std::uint64_t{size} + page - 1) / page;
    const std::uint64_t entries = (pages * 8 + page - 1) / page * page;
    const std::uint64_t tables = entries + (std::uint64_t{size} >> 30) * page + page;
    return pages * page + tables + further_charges;
}

bool memory_cgroup_holds(std::size_t size)
{
    const std::optional<std::uint64_t> room = memory_cgroup_room();
    return !room || *room >= memory_needed(size);
}

} // namespace crc_tool
