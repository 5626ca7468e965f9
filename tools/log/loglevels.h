#pragma once

namespace vireo {
namespace logbook {

constexpr int LOG_LEVEL_COUNT = 7;

// Level names as written in a line head; INFO and WARN are one column shorter.
extern const char *const LOG_LEVEL_NAMES[LOG_LEVEL_COUNT];
extern const int LOG_LEVEL_NAME_LENGTHS[LOG_LEVEL_COUNT];

} // namespace logbook
} // namespace vireo
