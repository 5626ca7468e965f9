/*
 * Turns a byte count into text by dividing by 1024 until the value is below 1024 or the units run
 * out: 1536 with precision 2 gives "1.50 KB".
 */
#include "download/formatbytesize.h"

#include <QCoreApplication>
#include <QStringList>

namespace Payload {

QString formatByteSize(const qint64 &bytes, int precision)
{
    // Translated once, on the first call; a translator installed later does not change these
    // names.
    static const QStringList units = {
        QCoreApplication::translate("Payload", "bytes"),
        QCoreApplication::translate("Payload", "KB"),
        QCoreApplication::translate("Payload", "MB"),
        QCoreApplication::translate("Payload", "GB"),
        QCoreApplication::translate("Payload", "TB"),
        QCoreApplication::translate("Payload", "PB"),
        QCoreApplication::translate("Payload", "EB"),
        QCoreApplication::translate("Payload", "ZB"),
        QCoreApplication::translate("Payload", "YB"),
    };

    double size = double(bytes);
    int unit = 0;
    // A negative count never enters the loop and stays in bytes.
    while (size >= 1024.0 && unit + 1 < units.size()) {
        ++unit;
        size /= 1024.0;
    }
    return QStringLiteral("%1 %2").arg(size, 0, 'f', precision).arg(units.at(unit));
}

} // namespace Payload
