#pragma once

#include <cstdint>

namespace vireo {
namespace logbook {

// Bytes of text a record holds: head, message, suffix, CR LF and the terminating NUL.
constexpr int LOG_LINE_TEXT_SIZE = 8192;

// One record travelling from a logging thread to the writer thread. A raw heap block
// (malloc/free), never constructed or destroyed as an object.
struct LogLine {
    std::int32_t loggerId;
    std::int32_t type;      // 0 = a line; otherwise a LoggerChangeKind
    std::int32_t typeValue; // integer value of a setting change
    std::int32_t level;
    std::int64_t time;      // seconds since 1970-01-01 00:00 UTC
    std::uint32_t milliseconds;
    std::uint32_t threadId;
    std::int32_t length;    // bytes of text in use
    char text[LOG_LINE_TEXT_SIZE];
};

} // namespace logbook
} // namespace vireo
