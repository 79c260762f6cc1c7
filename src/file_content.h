// The content buffer: one block holding a whole file, filled from the file's start.
#pragma once

#include <cstddef>
#include <cstdint>

// Returns a block of `size` bytes for a file's content, or nullptr when it cannot be had.
std::uint8_t* allocate_content(std::size_t size);

// Releases a block that allocate_content returned for `size` bytes.
void release_content(std::uint8_t* content, std::size_t size);

// Reads exactly `size` bytes from `fd`'s current position into `content`, across short and
// interrupted reads; returns false on a read error or when the file ends first.
bool read_content(int fd, std::uint8_t* content, std::size_t size);
