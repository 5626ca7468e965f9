/*
 * Reads single figures out of the kernel's text in /proc/self/status and resets the peak it keeps.
 */
#include "tests/support/processmemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

qint64 ProcessMemory::statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // For "VmRSS:    1234 kB" the key is cut off, the padding trimmed and the first word,
        // 1234, converted.
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 ProcessMemory::resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        return -1;
    // QFile buffers the write, so closing hands it to the kernel before the status is read.
    clear.close();
    return statusKiB("VmRSS:");
}

bool ProcessMemory::peaksAreMeaningful()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#else
    return true;
#endif
}
