// A source built as the tool's sources are, which reaches for a private header of the checksum
// library: the build must stop with the library's own message (and, for the control, go
// through once the library's private access is given).
#include "crc16/kernels.h"

// Names the chosen kernel, so that the header is used, not merely included.
const char* probe_kernel_name()
{
    return crc::chosen_kernel().name;
}
