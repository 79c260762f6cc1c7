#include "file_system_kind.h"

#include <algorithm>
#include <iterator>

namespace crc_tool {

namespace {

// File systems whose regular files are windows on the kernel or on hardware, not storage: a
// write there sets a register, a variable or a setting, or sends a message.
constexpr std::uint32_t kernel_interfaces[] = {
    0x62656572, // sysfs
    0x00009fa0, // proc
    0x64626720, // debugfs
    0x74726163, // tracefs
    0x73636673, // securityfs
    0x62656570, // configfs
    0xde5e81e4, // efivarfs
    0x0027e0eb, // cgroup
    0x63677270, // cgroup2
    0xcafe4a11, // bpf
    0x6165676c, // pstore
    0x42494e4d, // binfmt_misc
    0x65735543, // fusectl
    0x19800202, // mqueue
    0x6e736673, // nsfs
    0xf97cff8c, // selinuxfs
    0x43415d53, // smackfs
    0x67596969, // rpc_pipefs
    0x6e667364, // nfsd
    0x958458f6, // hugetlbfs
    0x00001cd1, // devpts
    0x00000187, // autofs
    0x6c6f6f70, // binderfs
    0x00009fa2, // usbdevfs
    0xabba1974, // xenfs
    0x00009fa1, // openpromfs
    0x62646576, // bdev
    0x50495045, // pipefs
    0x534f434b, // sockfs
    0x09041934, // anon_inode
    0x444d4142, // dma-buf
    0x454d444d, // devmem
    0x5345434d, // secretmem
    0x07655821, // resctrl
    0x5a3c69f0, // apparmorfs
    0x0a647361, // functionfs: a USB gadget's endpoints
    0xaee71ee7, // gadgetfs
};

constexpr std::uint32_t overlayfs = 0x794c7630;

// Stacked file systems, whose files are also the files of the layer below, and network ones,
// whose files other machines write. FUSE covers virtiofs too.
constexpr std::uint32_t stacked_or_network[] = {
    0x65735546, // FUSE
    0x0000f15f, // ecryptfs
    0x00006969, // NFS
    0xff534d42, // CIFS
    0xfe534d42, // SMB2
    0x0000517b, // SMB
    0x01021997, // 9p
    0x00c36400, // ceph
    0x5346414f, // AFS
    0x6b414653, // kAFS
    0x73757245, // coda
    0x7461636f, // OCFS2
    0x01161970, // GFS2
    0x20030528, // orangefs
    0x0bd00bd0, // Lustre
};

template <std::size_t N>
bool listed(const std::uint32_t (&magics)[N], std::uint32_t magic)
{
    return std::find(std::begin(magics), std::end(magics), magic) != std::end(magics);
}

} // namespace

file_system_kind file_system_kind_of(std::uint32_t magic)
{
    if (listed(kernel_interfaces, magic)) {
        return file_system_kind::kernel_interface;
    }
    if (magic == overlayfs) {
        return file_system_kind::overlay;
    }
    return listed(stacked_or_network, magic) ? file_system_kind::stacked_or_network
                                             : file_system_kind::local;
}

} // namespace crc_tool
