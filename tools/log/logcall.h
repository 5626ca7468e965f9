#pragma once

// The log call used by every logging statement of the program: level filter, record from the
// pool, head, bounded formatting of the message, then the record is queued with the caller's
// source file and line.

namespace vireo {
namespace logbook {

enum LogLevel {
    LOG_TRACE = 0,
    LOG_DEBUG = 1,
    LOG_INFO = 2,
    LOG_WARN = 3,
    LOG_ERROR = 4,
    LOG_ALARM = 5,
    LOG_FATAL = 6,
};

// Writes one line for logger 0 ("Main"). `file` may be a full path; the line ends with its base name.
void logFormat(int level, const char *file, int lineNo, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

} // namespace logbook
} // namespace vireo

#define LOGBOOK_INFO(...) \
    ::vireo::logbook::logFormat(::vireo::logbook::LOG_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define LOGBOOK_WARN(...) \
    ::vireo::logbook::logFormat(::vireo::logbook::LOG_WARN, __FILE__, __LINE__, __VA_ARGS__)
#define LOGBOOK_ERROR(...) \
    ::vireo::logbook::logFormat(::vireo::logbook::LOG_ERROR, __FILE__, __LINE__, __VA_ARGS__)
