/*
 * Serves as the variadic entry point for logger 0: it packs the arguments into a va_list and
 * passes them on, ending the list only after logFormatTo has returned.
 */
#include "tools/log/logcall.h"

#include "tools/log/ilogbookmanager.h"
#include "tools/log/logcallto.h"

namespace vireo {
namespace logbook {

void logFormat(int level, const char *file, int lineNo, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    logFormatTo(*ILogbookManager::instance(), 0, level, file, lineNo, format, args);
    va_end(args);
}

} // namespace logbook
} // namespace vireo
