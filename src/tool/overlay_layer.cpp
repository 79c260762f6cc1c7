#include "overlay_layer.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "kernel_calls.h"
#include "proc_text.h"

namespace crc_tool {

namespace {

// Returns the layer's folder with overlayfs's own escapes undone: the mount table shows the
// folder as it was given at the mount, once mountinfo's escapes are undone, and there a
// backslash takes the next character as it is (`\,` for a comma in a name, `\\` for a
// backslash). Unusable for a backslash at the end, which no folder could be.
path_text unescaped_layer(std::string_view given)
{
    path_text layer;
    for (std::size_t at = 0; at < given.size(); ++at) {
        if (given[at] == '\\' && ++at == given.size()) {
            layer.spoil();
            break;
        }
        layer.append(part(given, at, 1));
    }
    return layer;
}

// Returns the start of the next space-separated field of `line` after `at`, or nullptr.
const char* next_field(const char* at)
{
    const char* space = std::strchr(at, ' ');
    return space == nullptr ? nullptr : space + 1;
}

// Returns the field that starts at `at`, up to the next space or the end of the line.
std::string_view field_at(const char* at)
{
    return {at, std::strcspn(at, " ")};
}

// The two ways the mount table may spell the layer's folder, once mountinfo's escapes are undone:
// as it was given to the mount as text, with overlayfs's own escapes; or, for a folder given by
// a descriptor (fsconfig(2)'s FSCONFIG_SET_FD), as the kernel writes that folder's path, where a
// backslash is one of the name. The text does not tell them apart.
struct upper_paths {
    path_text given_as_text;
    path_text given_by_descriptor; // unusable where the two are the same: no backslash
};

// Fills `upper` with the path, in the upper layer, of the file at `path` on the mount that
// mountinfo's `line` describes, in both spellings of the layer's folder; false when the line
// names no upper layer crc can use.
bool upper_path_from(const char* line, std::string_view path, upper_paths& upper)
{
    // "ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [TAGS...] - TYPE SOURCE SUPER_OPTIONS"
    const char* root = line;
    for (int skipped = 0; root != nullptr && skipped < 3; ++skipped) {
        root = next_field(root);
    }
    const char* mount_point = root == nullptr ? nullptr : next_field(root);
    const char* separator = mount_point == nullptr ? nullptr : std::strstr(mount_point, " - ");
    if (separator == nullptr) {
        return false;
    }
    const char* super_options = next_field(next_field(separator + 3));
    if (super_options == nullptr) {
        return false;
    }
    const path_text root_text = unescaped(field_at(root));
    const path_text mount_text = unescaped(field_at(mount_point));
    if (!root_text.whole() || !mount_text.whole()) {
        return false;
    }
    // The option, at the start or after a comma, up to the next comma.
    const char* option = super_options;
    constexpr char name[] = "upperdir=";
    while (std::strncmp(option, name, sizeof name - 1) != 0) {
        option = std::strchr(option, ',');
        if (option == nullptr) {
            return false;
        }
        ++option;
    }
    option += sizeof name - 1;
    const path_text given = unescaped({option, std::strcspn(option, ", ")});
    const path_text layer = unescaped_layer(given.view());
    if (!given.whole()) {
        return false;
    }
    // The file's path below the mount point, then below the mount's root in the overlay.
    const std::string_view mount = mount_text.view();
    const bool at_root = mount.size() == 1;
    if (!begins(path, mount) || (!at_root && part(path, mount.size(), 1) != "/")) {
        return false;
    }
    const std::string_view below_mount = part(path, at_root ? 0 : mount.size());
    const std::string_view root_part = root_text.size() == 1 ? "" : root_text.view();
    // A relative folder was relative to where the mount was made, which crc cannot know.
    const auto in_layer = [&](const path_text& folder, path_text& file) {
        file.append(folder.view()).append(root_part).append(below_mount);
        if (!folder.whole() || folder.c_str()[0] != '/') {
            file.spoil();
        }
    };
    in_layer(layer, upper.given_as_text);
    if (given.view().find('\\') != std::string_view::npos) {
        in_layer(given, upper.given_by_descriptor);
    } else {
        upper.given_by_descriptor.spoil();
    }
    return upper.given_as_text.whole() || upper.given_by_descriptor.whole();
}

// Returns the regular file at `upper` with the size and times of `looked`, opened only to be
// looked at (O_PATH), following no link; no descriptor where there is none.
unique_fd matching_file_at(const path_text& upper, const file_status& looked)
{
    // Looked at before it is opened: where the layer's folder was moved away and another put in
    // its place, the name may lead to a device or FIFO, which an open acts on (a watchdog starts,
    // a FIFO's writer wakes). Following no link swapped in there.
    unique_fd found(upper.whole() ? ::open(upper.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW) : -1);
    const std::optional<file_status> status =
        found.valid() ? file_status::of(found.get()) : std::nullopt;
    if (!status || !S_ISREG(status->type_and_permissions) || !status->same_size_and_times(looked)) {
        return unique_fd();
    }
    return found;
}

// Memory of its own from the C library, given back when it goes.
class heap_text {
public:
    heap_text() = default;
    heap_text(const heap_text&) = delete;
    heap_text& operator=(const heap_text&) = delete;
    ~heap_text()
    {
        std::free(data_);
    }

    // Makes room for `size` bytes, keeping those held; false when there is none.
    bool reserve(std::size_t size)
    {
        void* const grown = std::realloc(data_, size);
        if (grown == nullptr) {
            return false;
        }
        data_ = static_cast<char*>(grown);
        return true;
    }
    char* data() const
    {
        return data_;
    }

private:
    char* data_ = nullptr;
};

// The longest line of the mount table crc reads. An overlay made through fsconfig(2) names up to
// 500 lower layers, each by as many as 256 bytes, which the kernel writes as up to four each.
constexpr std::size_t longest_line = std::size_t{1} << 20;

// Reads on from `table` the rest of the line whose first `held` bytes `start` holds, into memory
// of its own, and gives the whole line to `use`; false when it is longer than crc reads, memory
// for it cannot be had, or a read fails.
template <typename Use>
bool with_long_line(int table, const char* start, std::size_t held, Use use)
{
    heap_text line;
    std::size_t room = 2 * held;
    if (!line.reserve(room + 1)) {
        return false;
    }
    std::memcpy(line.data(), start, held);
    for (;;) {
        if (held == room) {
            room *= 2;
            if (room > longest_line || !line.reserve(room + 1)) {
                return false;
            }
        }
        const ssize_t got =
            restarted([&] { return ::read(table, line.data() + held, room - held); });
        if (got < 0) {
            return false;
        }
        const auto read = static_cast<std::size_t>(got);
        auto* const end = static_cast<char*>(std::memchr(line.data() + held, '\n', read));
        held += read;
        if (end != nullptr || read == 0) {
            *(end != nullptr ? end : line.data() + held) = '\0';
            return use(static_cast<const char*>(line.data()));
        }
    }
}

// Finds in mountinfo the line of mount `id` and gives it to `use`; false when none is found or
// the line is longer than crc reads.
template <typename Use>
bool with_mount_line(unsigned long long id, Use use)
{
    const unique_fd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!table.valid()) {
        return false;
    }
    char wanted[32];
    const int prefix = std::snprintf(wanted, sizeof wanted, "%llu ", id);
    char text[16 * 1024];
    std::size_t held = 0;
    bool skipping = false; // within a line too long for `text`, which is not the one
    for (;;) {
        const ssize_t got =
            restarted([&] { return ::read(table.get(), text + held, sizeof text - 1 - held); });
        if (got <= 0) {
            return false;
        }
        held += static_cast<std::size_t>(got);
        text[held] = '\0';
        char* line = text;
        for (char* end = std::strchr(line, '\n'); end != nullptr; end = std::strchr(line, '\n')) {
            *end = '\0';
            if (!skipping && std::strncmp(line, wanted, static_cast<std::size_t>(prefix)) == 0) {
                return use(static_cast<const char*>(line));
            }
            skipping = false;
            line = end + 1;
        }
        held = static_cast<std::size_t>(text + held - line);
        std::memmove(text, line, held);
        if (held == sizeof text - 1) {
            // The kernel writes each space, tab, newline and backslash in a root, mount point or
            // option as four characters: the mount's own line is read whole however long.
            if (!skipping && std::strncmp(text, wanted, static_cast<std::size_t>(prefix)) == 0) {
                return with_long_line(table.get(), text, held, use);
            }
            skipping = true;
            held = 0;
        }
    }
}

} // namespace

unique_fd open_upper_layer_file(int handle, const file_status& looked)
{
    // Every way of finding nothing says so as the open of a missing file would.
    const auto none = [] {
        errno = ENOENT;
        return unique_fd();
    };
    kernel_statx mount{};
    if (statx_or_fstatat(handle, "", AT_EMPTY_PATH, statx_mount_id, &mount) != 0 ||
        !mount_id_of(mount)) {
        return none();
    }
    // The path the kernel keeps for the handle, as seen from this process's root.
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0 || target[0] != '/') {
        return none();
    }
    const std::string_view path(target, static_cast<std::size_t>(length));
    upper_paths upper;
    if (!with_mount_line(*mount_id_of(mount),
                         [&](const char* line) { return upper_path_from(line, path, upper); })) {
        return none();
    }
    // The spelling whose file is the overlay's, by its size and times. Where both spellings
    // lead to such a file, it is the layer's where both are one file (a link or a folder linked
    // to the other name); two files (a name with a backslash beside one without, on a file system
    // that keeps times to the second) cannot be told apart.
    unique_fd as_text = matching_file_at(upper.given_as_text, looked);
    unique_fd by_descriptor = matching_file_at(upper.given_by_descriptor, looked);
    if (as_text.valid() && by_descriptor.valid()) {
        const std::optional<file_status> one = file_status::of(as_text.get());
        const std::optional<file_status> other = file_status::of(by_descriptor.get());
        if (!one || !other || !one->same_file(*other)) {
            return none();
        }
        by_descriptor = unique_fd();
    }
    const unique_fd found = as_text.valid() ? std::move(as_text) : std::move(by_descriptor);
    if (!found.valid()) {
        return none();
    }
    // The file looked at, opened without waiting on another process's lease.
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", found.get());
    return unique_fd(::open(link, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
}

} // namespace crc_tool
