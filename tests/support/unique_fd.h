// The tool's own self-closing descriptor, which the tests hold their pipes and files in.
#pragma once

#include "tool/unique_fd.h"

using crc_tool::unique_fd;
