/*
 * Turns configuration text into a map of logger records, one per section key. parse walks the text
 * line by line and remembers which section it is in; a setting line goes to applyValue, which
 * writes the matching field of that section's record. Bad input does not stop the parse: a
 * repeated section or a setting without one prints a warning, and an unknown setting name is
 * ignored silently.
 */
#include "tools/log/logconfigparser.h"

#include "tools/log/logcall.h"
#include "tools/log/logtext.h"

#include <cstdio>
#include <cstdlib>

namespace vireo {
namespace logbook {

namespace {

// Anything but "false" and "0" counts as on, so an empty value, or a setting line without '=',
// switches the setting on.
bool isOn(const std::string &value)
{
    const std::string lower = lowerText(value);
    return lower != "false" && lower != "0";
}

// Strips brackets and blanks from both ends, so "[ main ]" becomes "main" and then "Main"; other
// keys keep their case. "[]" yields an empty key.
std::string sectionKey(const std::string &key)
{
    const std::string::size_type begin = key.find_first_not_of("[] \t");
    if (begin == std::string::npos)
        return std::string();
    const std::string::size_type last = key.find_last_not_of("[] \t");
    std::string name = key.substr(begin, last - begin + 1);
    if (lowerText(name) == "main")
        name = "Main";
    return name;
}

} // namespace

LogConfigParser::Records LogConfigParser::parse(const std::string &text)
{
    Records records;
    std::string current;
    int lineNumber = 0;
    std::string::size_type start = 0;
    while (start <= text.size()) {
        std::string::size_type stop = text.find_first_of("\r\n", start);
        if (stop == std::string::npos)
            stop = text.size();
        const std::string line = text.substr(start, stop - start);
        // Steps past the line break; after the last line this is size() + 1, which ends the loop.
        start = stop + 1;
        ++lineNumber;

        const std::string::size_type eq = line.find('=');
        // Only the first '=' splits the line, so "path=a=b" gives the key "path" and the value
        // "a=b".
        const std::string key = trimText(eq == std::string::npos ? line : line.substr(0, eq));
        const std::string value = eq == std::string::npos ? std::string() : trimText(line.substr(eq + 1));
        if (key.empty() || key[0] == '#')
            continue;

        if (key[0] == '[') {
            current = sectionKey(key);
            auto found = records.find(current);
            if (found == records.end()) {
                LoggerRecord record;
                // A logger with a section is on unless a setting turns it off; the record's own
                // default is off.
                record.enable = true;
                record.key = current;
                record.name = current;
                records.emplace(current, record);
            } else {
                // The first record is kept and current names it, so the lines that follow override
                // its earlier values.
                std::printf("logbook configure warning: duplicate logger key:[%s] at line: %d \r\n",
                            current.c_str(), lineNumber);
            }
            continue;
        }

        // Finds nothing for settings placed before the first section, as current is still empty
        // then.
        auto found = records.find(current);
        if (found == records.end()) {
            std::printf("logbook configure warning: not found current logger name:[%s] at line:%d, "
                        "key=%s, value=%s \r\n",
                        current.c_str(), lineNumber, key.c_str(), value.c_str());
            continue;
        }
        applyValue(found->second, lowerText(key), value);
    }
    return records;
}

void LogConfigParser::applyValue(LoggerRecord &record, const std::string &key, const std::string &value)
{
    if (key == "path") {
        record.path = value;
    } else if (key == "name") {
        record.name = value;
    } else if (key == "level") {
        // An unknown word leaves the level as it was, which is 1 (LOG_DEBUG) in a new record.
        const std::string lower = lowerText(value);
        if (lower == "trace" || lower == "all")
            record.level = LOG_TRACE;
        else if (lower == "debug")
            record.level = LOG_DEBUG;
        else if (lower == "info")
            record.level = LOG_INFO;
        else if (lower == "warn" || lower == "warning")
            record.level = LOG_WARN;
        else if (lower == "error")
            record.level = LOG_ERROR;
        else if (lower == "alarm")
            record.level = LOG_ALARM;
        else if (lower == "fatal")
            record.level = LOG_FATAL;
    } else if (key == "display") {
        record.display = isOn(value);
    } else if (key == "outfile") {
        record.outfile = isOn(value);
    } else if (key == "monthdir") {
        record.monthdir = isOn(value);
    } else if (key == "fileline") {
        record.fileline = isOn(value);
    } else if (key == "enable") {
        record.enable = isOn(value);
    } else if (key == "limitsize") {
        // atol gives 0 for text that does not start with a number.
        record.limitsize = static_cast<std::uint32_t>(std::atol(value.c_str()));
    } else if (key == "reserve") {
        record.reserve = std::atol(value.c_str());
    }
}

} // namespace logbook
} // namespace vireo
