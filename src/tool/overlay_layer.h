// The upper layer of an overlayfs file: a file of its own on the file system beneath, which
// processes can open, and write, around the overlay's inode and the lease crc holds on it. The
// kernel's mount table names the layer's folder, so the file there can be asked as any other.
#pragma once

#include "descriptor.h"
#include "file_status.h"

namespace crc_tool {

// Opens read-only, without waiting on any lease, the file in the upper layer that the overlayfs
// file behind `handle` (an O_PATH descriptor), whose status is `looked`, stands for, found from
// the kernel's record of the mount (/proc/self/mountinfo: the mount's root and mount point, and
// the layer's folder) and the path the kernel gives the handle, and taken only where it has the
// same size and times as `looked`. Returns no descriptor where that cannot be had: no /proc, a
// layer named by a relative path or unreachable from here (another mount namespace or root), a
// file not copied up yet, or two files that the layer's name may spell and that both match.
unique_fd open_upper_layer_file(int handle, const file_status& looked);

} // namespace crc_tool
