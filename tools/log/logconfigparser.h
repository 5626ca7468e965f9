#pragma once

#include "tools/log/loggerrecord.h"

#include <map>
#include <string>

namespace vireo {
namespace logbook {

// Reads the logger configuration text: "[Key]" section lines, then key=value lines for that
// logger; '#' starts a comment line. Warnings go to standard output.
class LogConfigParser
{
public:
    using Records = std::map<std::string, LoggerRecord>;

    static Records parse(const std::string &text);

private:
    static void applyValue(LoggerRecord &record, const std::string &key, const std::string &value);
};

} // namespace logbook
} // namespace vireo
