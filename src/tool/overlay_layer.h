// The upper layer of an overlayfs file: a file of its own on the file system beneath, which
// processes can open, and write, around the overlay's inode and the lease crc holds on it. The
// kernel's mount table names the layer's folder, so the file there can be asked as any other.
#pragma once

#include "descriptor.h"

namespace crc_tool {

// Opens read-only, without waiting on any lease, the file in the upper layer that the overlayfs
// file behind `handle` (an O_PATH descriptor) stands for, found from the kernel's record of the
// mount (/proc/self/mountinfo: the mount's root and mount point, and the layer's folder) and the
// path the kernel gives the handle. Returns no descriptor where that cannot be had: no /proc, a
// layer named by a relative path or unreachable from here (another mount namespace or root), or
// a file not copied up yet. The caller compares what it opened with the overlay's file.
unique_fd open_upper_layer_file(int handle);

} // namespace crc_tool
