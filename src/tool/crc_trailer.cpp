#include "crc_trailer.h"

#include "crc16/crc16.h"
#include "file_append.h"

namespace crc_tool {

report add_crc(opened_file& file, content_buffer& content)
{
    const std::uint16_t crc = crc::crc16(content.bytes());
    // Nothing after this needs the bytes: what is read back is compared by its CRC. Given back
    // now, the buffer cannot make crc the process that a full memory cgroup's kernel kills while
    // its trailer is being written and flushed, when a kill would leave the file changed.
    content.release();
    // Both bytes in one write, high byte first, so that they land together or not at all.
    const std::uint8_t trailer[2] = {static_cast<std::uint8_t>(crc >> 8),
                                     static_cast<std::uint8_t>(crc & 0xFFu)};
    file_append append(file, crc, trailer);
    return {append.run(), crc};
}

report check_crc(const opened_file& file, std::span<const std::uint8_t> content)
{
    // A file written while it was read may have been read part old and part new: a state it
    // never held, whose trailer could still match.
    if (!file.unchanged_since_open()) {
        return {outcome::read_failed};
    }
    const std::span<const std::uint8_t> summed = content.first(content.size() - 2);
    const std::uint16_t computed = crc::crc16(summed);
    const auto stored =
        static_cast<std::uint16_t>(content[summed.size()] << 8 | content[summed.size() + 1]);
    return {computed == stored ? outcome::matched : outcome::mismatched, computed, stored};
}

} // namespace crc_tool
