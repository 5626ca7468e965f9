#pragma once

#include "tools/log/logline.h"

namespace vireo {
namespace logbook {

// Writes the head of `line` from its time, milliseconds, thread id and level, e.g.
// "2021-03-05 09:07:02.045 [0412] LOG_ERROR ", and sets `length` to its size.
void writeLineHead(LogLine &line);

} // namespace logbook
} // namespace vireo
