/*
 * Converts between UTC seconds and local calendar time, finding midnights by editing the
 * broken-down fields and converting back.
 */
#include "platform/localtime.h"

namespace platform {

bool localTime(std::int64_t seconds, std::tm &out)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    return ::localtime_r(&t, &out) != nullptr;
}

std::int64_t makeLocalTime(std::tm tm)
{
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t localMidnight(std::int64_t seconds)
{
    std::tm tm{};
    if (!localTime(seconds, tm))
        return seconds;
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    return makeLocalTime(tm);
}

std::int64_t nextLocalMidnight(std::int64_t seconds)
{
    std::tm tm{};
    if (!localTime(seconds, tm))
        return seconds + 86400;
    // Stepping the calendar day stays right on days of 23 or 25 hours, and mktime turns 32 January
    // into 1 February.
    tm.tm_mday += 1;
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    return makeLocalTime(tm);
}

} // namespace platform
