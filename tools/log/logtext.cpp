/*
 * Provides the text clean-up for configuration lines; both functions return a new string and leave
 * their argument alone.
 */
#include "tools/log/logtext.h"

namespace vireo {
namespace logbook {

std::string trimText(const std::string &text)
{
    static const char BOM[] = "\xEF\xBB\xBF";
    static const char BLANKS[] = " \t\r\n";
    // A text shorter than three bytes compares unequal, so begin stays 0.
    std::string::size_type begin = text.compare(0, 3, BOM) == 0 ? 3 : 0;
    begin = text.find_first_not_of(BLANKS, begin);
    if (begin == std::string::npos)
        return std::string();
    // A non-blank character exists at this point, so last cannot lie before begin.
    const std::string::size_type last = text.find_last_not_of(BLANKS);
    return text.substr(begin, last - begin + 1);
}

std::string lowerText(const std::string &text)
{
    std::string lower = text;
    for (char &c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace logbook
} // namespace vireo
