#pragma once

#include <QString>
#include <QtGlobal>

namespace Payload {

// "500.00 bytes", "1.50 KB", ...: the largest unit (up to YB) that keeps the value at or above 1.
QString formatByteSize(const qint64 &bytes, int precision);

} // namespace Payload
