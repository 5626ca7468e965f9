/*
 * Takes one log line from level check to queue, using the manager for the filter, the record and
 * the hand-over; a refused level returns before a record is taken or a message formatted.
 */
#include "tools/log/logcallto.h"

#include "tools/log/ilogbookmanager.h"

#include <cstdio>

namespace vireo {
namespace logbook {

void logFormatTo(ILogbookManager &manager, int loggerId, int level, const char *file, int lineNo,
                 const char *format, std::va_list args)
{
    if (!manager.acceptsLevel(loggerId, level))
        return;
    LogLine *line = manager.allocLine(loggerId, level);
    if (line == nullptr)
        return; // no memory for a record: the line is dropped
    // The message goes behind the text already in the record: with 60 bytes in use, 8192 - 60
    // leaves 8132, terminating NUL included.
    const int room = LOG_LINE_TEXT_SIZE - line->length;
    if (room > 0 && format != nullptr) {
        const int count = std::vsnprintf(line->text + line->length, static_cast<std::size_t>(room), format, args);
        line->length += (count < 0 || count >= room) ? room : count;
    }
    manager.queueLine(line, file, lineNo);
}

} // namespace logbook
} // namespace vireo
