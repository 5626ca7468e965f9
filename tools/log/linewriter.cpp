/*
 * Appends text and decimal numbers at a cursor in the caller's buffer, each call returning the
 * writer so that calls chain. Bytes that do not fit are cut at the room left, while a number's
 * digits are left out altogether unless more than NUMBER_ROOM bytes remain. Lost output is not
 * reported.
 */
#include "tools/log/linewriter.h"

#include <cstring>

namespace vireo {
namespace logbook {

namespace {

const char DIGIT_PAIRS[201] =
    "00010203040506070809"
    "10111213141516171819"
    "20212223242526272829"
    "30313233343536373839"
    "40414243444546474849"
    "50515253545556575859"
    "60616263646566676869"
    "70717273747576777879"
    "80818283848586878889"
    "90919293949596979899";

constexpr std::size_t NUMBER_ROOM = 64;

} // namespace

LineWriter::LineWriter(char *start, char *end)
    : m_start(start)
    , m_end(end)
    , m_cursor(start)
{
}

LineWriter &LineWriter::appendChar(char c)
{
    if (room() > 1)
        *m_cursor++ = c;
    return *this;
}

LineWriter &LineWriter::appendBytes(const char *bytes, std::size_t count)
{
    if (bytes == nullptr)
        return *this;
    if (count > room())
        count = room();
    std::memcpy(m_cursor, bytes, count);
    m_cursor += count;
    return *this;
}

LineWriter &LineWriter::appendText(const char *text)
{
    if (text != nullptr)
        appendBytes(text, std::strlen(text));
    return *this;
}

LineWriter &LineWriter::appendNumber(std::int64_t value, int width)
{
    if (value >= 0)
        return appendUnsigned(static_cast<std::uint64_t>(value), width);
    if (room() <= NUMBER_ROOM)
        return *this;
    appendChar('-');
    // Negating in unsigned arithmetic also gives the right magnitude for INT64_MIN, which int64_t
    // cannot negate. The width counts digits without the sign: -5 at width 3 gives "-005".
    return appendUnsigned(0 - static_cast<std::uint64_t>(value), width);
}

LineWriter &LineWriter::appendUnsigned(std::uint64_t value, int width)
{
    if (room() <= NUMBER_ROOM)
        return *this;
    char digits[32];
    char *p = digits + sizeof(digits);
    // Digits are filled in from the buffer's end, two per division: 1234 stores "34", then 12
    // stores "12" before it.
    while (value >= 100) {
        const unsigned pair = static_cast<unsigned>(value % 100) * 2;
        value /= 100;
        *--p = DIGIT_PAIRS[pair + 1];
        *--p = DIGIT_PAIRS[pair];
    }
    if (value >= 10) {
        const unsigned pair = static_cast<unsigned>(value) * 2;
        *--p = DIGIT_PAIRS[pair + 1];
        *--p = DIGIT_PAIRS[pair];
    } else {
        *--p = static_cast<char>('0' + value);
    }
    std::size_t count = static_cast<std::size_t>(digits + sizeof(digits) - p);
    // A 64-bit value has at most 20 digits, so this cap keeps the zero padding inside `digits`.
    if (width > 20)
        width = 20;
    for (; count < static_cast<std::size_t>(width > 0 ? width : 0); ++count)
        *--p = '0';
    return appendBytes(p, count);
}

} // namespace logbook
} // namespace vireo
