#pragma once

#include <cstdarg>

namespace vireo {
namespace logbook {

class ILogbookManager;

// The log call for a given manager and logger: level filter, record, head, the message formatted
// into the room after the head (cut when it does not fit), then queued with the source suffix.
void logFormatTo(ILogbookManager &manager, int loggerId, int level, const char *file, int lineNo,
                 const char *format, std::va_list args);

} // namespace logbook
} // namespace vireo
