#pragma once

#include <cstdint>
#include <ctime>

namespace platform {

// Broken-down local time of `seconds` since 1970-01-01 00:00 UTC. False if it cannot be converted.
bool localTime(std::int64_t seconds, std::tm &out);

// Seconds since 1970 of a broken-down local time (fields may be out of range, as for mktime;
// daylight saving is looked up). -1 if it cannot be represented.
std::int64_t makeLocalTime(std::tm tm);

// Local midnight that starts the day of `seconds`, and the midnight that ends it.
std::int64_t localMidnight(std::int64_t seconds);
std::int64_t nextLocalMidnight(std::int64_t seconds);

} // namespace platform
