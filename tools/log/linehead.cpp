#include "tools/log/linehead.h"

#include "platform/localtime.h"
#include "tools/log/linewriter.h"
#include "tools/log/loglevels.h"

#include <cstdint>
#include <ctime>

namespace vireo {
namespace logbook {

namespace {

std::int64_t floorDiv(std::int64_t value, std::int64_t divisor)
{
    std::int64_t q = value / divisor;
    if (value % divisor < 0)
        --q;
    return q;
}

// Per thread: the local date and time at the start of the current quarter hour (UTC). Local
// offsets and daylight-saving switches fall on quarter hours, so within one block the local
// time is the block's local time plus the seconds elapsed.
struct LocalTimeCache {
    std::int64_t blockStart = 0;
    std::int64_t blockEnd = 0;
    std::tm date{};
    std::int64_t secondsOfDay = 0;
};

constexpr std::int64_t CACHE_BLOCK = 900;

void localDateAndTime(std::int64_t time, std::tm &date, std::int64_t &secondsOfDay)
{
    thread_local LocalTimeCache cache;
    if (time < cache.blockStart || time >= cache.blockEnd) {
        const std::int64_t start = floorDiv(time, CACHE_BLOCK) * CACHE_BLOCK;
        std::tm tm{};
        platform::localTime(start, tm);
        cache.blockStart = start;
        cache.blockEnd = start + CACHE_BLOCK;
        cache.date = tm;
        cache.secondsOfDay = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    }
    date = cache.date;
    secondsOfDay = cache.secondsOfDay + (time - cache.blockStart);
    if (secondsOfDay >= 86400) {
        // An offset that is not a whole quarter hour: no shortcut.
        platform::localTime(time, date);
        secondsOfDay = date.tm_hour * 3600 + date.tm_min * 60 + date.tm_sec;
    }
}

} // namespace

void writeLineHead(LogLine &line)
{
    std::tm date;
    std::int64_t d = 0;
    localDateAndTime(line.time, date, d);
    const std::int64_t hours = d / 3600;
    const std::int64_t minutes = (d - hours * 3600) / 60;

    LineWriter head(line.text, line.text + LOG_LINE_TEXT_SIZE);
    head.appendNumber(date.tm_year + 1900, 4).appendChar('-');
    head.appendNumber(date.tm_mon + 1, 2).appendChar('-');
    head.appendNumber(date.tm_mday, 2).appendChar(' ');
    head.appendNumber(hours, 2).appendChar(':');
    head.appendNumber(minutes, 2).appendChar(':');
    head.appendNumber(d % 60, 2).appendChar('.');
    head.appendNumber(line.milliseconds, 3).appendChar(' ');
    head.appendChar('[').appendUnsigned(line.threadId, 4).appendChar(']').appendChar(' ');
    if (line.level >= 0 && line.level < LOG_LEVEL_COUNT)
        head.appendBytes(LOG_LEVEL_NAMES[line.level], static_cast<std::size_t>(LOG_LEVEL_NAME_LENGTHS[line.level]));
    head.appendChar(' ');
    line.length = static_cast<std::int32_t>(head.written());
}

} // namespace logbook
} // namespace vireo
