// The content buffer: one block that holds a whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace crc_tool {

class content_buffer {
public:
    // Allocates a block of `size` bytes; check allocated() before use.
    explicit content_buffer(std::size_t size);
    content_buffer(const content_buffer&) = delete;
    content_buffer& operator=(const content_buffer&) = delete;
    ~content_buffer()
    {
        release();
    }

    bool allocated() const
    {
        return data_ != nullptr;
    }
    std::span<std::uint8_t> bytes() const
    {
        return {data_, size_};
    }
    // Gives the block back now, before the buffer goes: from then on it holds no bytes.
    void release();

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t mapped_ = 0; // the length of the mapping that holds the block; 0 from malloc
};

} // namespace crc_tool
