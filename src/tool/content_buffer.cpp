#include "content_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

namespace crc_tool {

namespace {

// Buffers from 128 KiB up come straight from the kernel as whole huge pages, aligned and
// advised as such: the first touch of each page is what makes filling a fresh buffer slow, and
// one 2 MiB page takes one fault where 4 KiB pages take 512. Rounding up to a whole huge page
// costs at most 2 MiB of memory. Smaller buffers are cheaper from malloc.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t mapped_from = std::size_t{128} << 10;

std::size_t round_up(std::size_t value, std::size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// Returns the length of the mapping that holds a buffer of `size` bytes; 0 if none can.
std::size_t mapped_length(std::size_t size)
{
    return size > SIZE_MAX - 2 * huge_page ? 0 : round_up(size, huge_page);
}

// Returns `length` bytes, a whole number of huge pages, starting at a huge-page boundary; or
// nullptr.
std::uint8_t* map_aligned(std::size_t length)
{
    // Reserve one huge page more than needed, then give back what lies outside the aligned part.
    void* reserved = ::mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        return nullptr;
    }
    auto* const base = static_cast<std::uint8_t*>(reserved);
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    const std::size_t head = round_up(start, huge_page) - start;
    const std::size_t tail = huge_page - head;
    auto* const content = base + head;
    if (head > 0) {
        ::munmap(base, head);
    }
    if (tail > 0) {
        ::munmap(content + length, tail);
    }
    // Only advice: without huge pages the buffer still works, just fills more slowly.
    ::madvise(content, length, MADV_HUGEPAGE);
    return content;
}

} // namespace

content_buffer::content_buffer(std::size_t size) : size_(size)
{
    if (size < mapped_from) {
        data_ = static_cast<std::uint8_t*>(std::malloc(size));
    } else {
        mapped_ = mapped_length(size);
        if (mapped_ != 0) {
            data_ = map_aligned(mapped_);
        }
    }
}

void content_buffer::release()
{
    if (mapped_ == 0) {
        std::free(data_);
    } else if (data_ != nullptr) {
        ::munmap(data_, mapped_);
    }
    data_ = nullptr;
    size_ = 0;
    mapped_ = 0;
}

} // namespace crc_tool
