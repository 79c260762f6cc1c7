#include "proc_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace crc_tool {

std::optional<std::string_view> text_of(const char* path, std::span<char> into)
{
    const unique_fd fd(::openat(AT_FDCWD, path, O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::nullopt;
    }
    std::size_t size = 0;
    for (;;) {
        char past;
        const bool full = size == into.size();
        // Once full, one byte more says whether the file ends there.
        const ssize_t got = restarted([&] {
            return full ? ::read(fd.get(), &past, 1)
                        : ::read(fd.get(), into.data() + size, into.size() - size);
        });
        if (got < 0 || (full && got > 0)) {
            return std::nullopt;
        }
        if (got == 0) {
            return std::string_view(into.data(), size);
        }
        size += static_cast<std::size_t>(got);
    }
}

std::string_view part(std::string_view text, std::size_t from, std::size_t count)
{
    from = std::min(from, text.size());
    return {text.data() + from, std::min(count, text.size() - from)};
}

bool begins(std::string_view text, std::string_view prefix)
{
    return part(text, 0, prefix.size()) == prefix;
}

std::optional<std::string_view> line_reader::next()
{
    bool overlong = false;
    while (fd_.valid()) {
        const std::string_view held(buffer_ + begin_, end_ - begin_);
        const std::size_t newline = held.find('\n');
        if (newline != std::string_view::npos) {
            begin_ += newline + 1;
            if (!overlong) {
                return part(held, 0, newline);
            }
            overlong = false;
            continue;
        }
        if (ended_) {
            begin_ = end_;
            if (held.empty() || overlong) {
                return std::nullopt;
            }
            return held; // the last line, which has no newline
        }
        if (begin_ == 0 && end_ == sizeof buffer_) {
            overlong = true;
            end_ = 0;
        } else {
            std::memmove(buffer_, buffer_ + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        const ssize_t got =
            restarted([&] { return ::read(fd_.get(), buffer_ + end_, sizeof buffer_ - end_); });
        if (got < 0) {
            fd_.reset(); // readable() no more
            return std::nullopt;
        }
        ended_ = got == 0;
        end_ += static_cast<std::size_t>(got);
    }
    return std::nullopt;
}

path_text& path_text::append(std::string_view text)
{
    if (size_ + text.size() >= sizeof text_) {
        whole_ = false;
    } else if (!text.empty()) {
        // An empty view may hold no address at all, which memcpy must not be given.
        std::memcpy(text_ + size_, text.data(), text.size());
        size_ += text.size();
        text_[size_] = '\0';
    }
    return *this;
}

void path_text::resize(std::size_t size)
{
    size_ = std::min(size, size_);
    text_[size_] = '\0';
}

std::optional<std::uint64_t> number_in(std::string_view text)
{
    if (begins(text, "max")) {
        return unlimited;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint64_t> number_in_file(const path_text& folder, std::string_view name)
{
    path_text path(folder.view());
    path.append("/").append(name);
    char text[64];
    const std::optional<std::string_view> read = text_of(path.c_str(), text);
    return read ? number_in(*read) : std::nullopt;
}

std::optional<std::uint64_t> value_in(std::string_view line, std::string_view key)
{
    if (line.size() <= key.size() || !begins(line, key) || line[key.size()] != ' ') {
        return std::nullopt;
    }
    line.remove_prefix(key.size());
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    return number_in(line);
}

std::string_view word(std::string_view line, std::size_t nth, char separator)
{
    for (; nth > 0; --nth) {
        const std::size_t next = line.find(separator);
        if (next == std::string_view::npos) {
            return {};
        }
        line.remove_prefix(next + 1);
    }
    return part(line, 0, line.find(separator));
}

bool listed(std::string_view list, std::string_view name)
{
    for (;;) {
        const std::size_t comma = list.find(',');
        if (part(list, 0, comma) == name) {
            return true;
        }
        if (comma == std::string_view::npos) {
            return false;
        }
        list.remove_prefix(comma + 1);
    }
}

path_text unescaped(std::string_view field)
{
    path_text text;
    while (!field.empty()) {
        const std::size_t backslash = std::min(field.find('\\'), field.size());
        text.append(part(field, 0, backslash));
        field.remove_prefix(backslash);
        if (field.empty()) {
            break;
        }
        const bool octal = field.size() >= 4 && field[1] >= '0' && field[1] <= '3' &&
                           field[2] >= '0' && field[2] <= '7' && field[3] >= '0' && field[3] <= '7';
        if (!octal) {
            // Not the kernel's own writing: such a name is not to be guessed at.
            text.spoil();
            break;
        }
        const char byte =
            static_cast<char>((field[1] - '0') * 64 + (field[2] - '0') * 8 + (field[3] - '0'));
        text.append({&byte, 1});
        field.remove_prefix(4);
    }
    return text;
}

} // namespace crc_tool
