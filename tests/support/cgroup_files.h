// The files of the cgroup hierarchies as the cgroup tests read and write them: where a hierarchy
// is mounted, which cgroup this process is in, and a setting written.
#pragma once

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>

// Returns the first line of the file at `path`, or "" when it cannot be read.
inline std::string first_line(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Writes `text` to the file at `path` in one write, as a cgroup file takes a setting; a forked
// child of a process with threads may call it.
inline bool write_text(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return done;
}

// Returns the mount point of the hierarchy that /proc/self/mountinfo lists with file system type
// `type` and, for cgroup v1, the option `option`; "" when there is none.
inline std::string mount_point(const std::string& type, const std::string& option)
{
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, word;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> word && word != "-") {
        }
        std::string fs_type, source, options;
        fields >> fs_type >> source >> options;
        if (fs_type == type && root == "/" &&
            (option.empty() ||
             ("," + options + ",").find("," + option + ",") != std::string::npos)) {
            return point;
        }
    }
    return "";
}

// Returns this process's entry of /proc/self/cgroup for the hierarchy with the controller list
// `controllers` ("" for cgroup v2), split into its "ID:CONTROLLERS:" and its cgroup; "" and ""
// when there is none.
inline std::pair<std::string, std::string> own_entry(const std::string& controllers)
{
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        const std::string listed = line.substr(first + 1, second - first - 1);
        if (("," + listed + ",").find("," + controllers + ",") != std::string::npos ||
            (controllers.empty() && listed.empty())) {
            return {line.substr(0, second + 1), line.substr(second + 1)};
        }
    }
    return {};
}

// Returns this process's cgroup in that hierarchy, or "" when there is none.
inline std::string own_cgroup(const std::string& controllers)
{
    return own_entry(controllers).second;
}
