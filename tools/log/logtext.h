#pragma once

#include <string>

namespace vireo {
namespace logbook {

// Drops a leading UTF-8 byte-order mark, then leading and trailing blanks, tabs, CR and LF.
std::string trimText(const std::string &text);

// ASCII lower case.
std::string lowerText(const std::string &text);

} // namespace logbook
} // namespace vireo
