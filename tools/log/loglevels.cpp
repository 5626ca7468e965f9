/*
 * Holds two parallel tables indexed by the level value, 0 to 6; a length excludes the terminating
 * NUL.
 */
#include "tools/log/loglevels.h"

namespace vireo {
namespace logbook {

const char *const LOG_LEVEL_NAMES[LOG_LEVEL_COUNT] = {
    "LOG_TRACE", "LOG_DEBUG", "LOG_INFO", "LOG_WARN", "LOG_ERROR", "LOG_ALARM", "LOG_FATAL",
};

const int LOG_LEVEL_NAME_LENGTHS[LOG_LEVEL_COUNT] = {9, 9, 8, 8, 9, 9, 9};

} // namespace logbook
} // namespace vireo
