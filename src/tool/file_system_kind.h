// What kind of file system holds the file, told by its magic number: the kinds differ in what
// crc may do there and in what a lease on the file keeps out.
#pragma once

#include <cstdint>

namespace crc_tool {

enum class file_system_kind {
    kernel_interface,   // sysfs, proc and the like: files that are windows on the kernel or on
                        // hardware, with no content to protect, never opened for writing
    overlay,            // overlayfs: stacked, and a process that opened or mapped the file
                        // through its layer's own folder holds that file, not the one crc leases
    stacked_or_network, // FUSE, NFS, ecryptfs and the like: a file there can be written without
                        // going through the inode crc holds
    local,              // storage whose files are reached only through their own inode
};

// Returns the kind of the file system whose statfs type is `magic`.
file_system_kind file_system_kind_of(std::uint32_t magic);

} // namespace crc_tool
