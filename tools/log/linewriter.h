#pragma once

#include <cstddef>
#include <cstdint>

namespace vireo {
namespace logbook {

// Appends to a fixed buffer [start, end) without ever passing its end. Single characters keep
// room for a NUL, runs of bytes are cut to the room left, and numbers are written only while
// more than 64 bytes remain.
class LineWriter
{
public:
    LineWriter(char *start, char *end);

    LineWriter &appendChar(char c);
    LineWriter &appendBytes(const char *bytes, std::size_t count);
    LineWriter &appendText(const char *text);
    LineWriter &appendNumber(std::int64_t value, int width = 0);
    LineWriter &appendUnsigned(std::uint64_t value, int width = 0);

    std::size_t room() const { return static_cast<std::size_t>(m_end - m_cursor); }
    std::size_t written() const { return static_cast<std::size_t>(m_cursor - m_start); }

private:
    char *m_start;
    char *m_end;
    char *m_cursor;
};

} // namespace logbook
} // namespace vireo
