/*
 * Passes an item's data on to the owned device and reports how many bytes it took.
 */
#include "archive/qiodevicesequentialoutstream.h"

#include "archive/archive7z.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QIODevice>

namespace Archive7z {

QIODeviceSequentialOutStream::QIODeviceSequentialOutStream(QIODevice *device)
    : m_device(device)
{
}

QIODeviceSequentialOutStream::~QIODeviceSequentialOutStream() = default;

Result QIODeviceSequentialOutStream::Write(const void *data, quint32 size, quint32 *processedSize)
{
    if (processedSize)
        *processedSize = 0;
    if (!m_device)
        return ResultFail;
    const qint64 written = m_device->write(static_cast<const char *>(data), size);
    if (written < 0) {
        // Only file devices leave a message with path and reason; for other devices the result
        // code is all the caller gets.
        if (auto *file = qobject_cast<QFileDevice *>(m_device.get())) {
            setLastError(QCoreApplication::translate("Archive7z", "Writing to file \"%1\" failed: %2")
                             .arg(QDir::toNativeSeparators(file->fileName()), file->errorString()));
        }
        return ResultFail;
    }
    // A short write also returns ResultOk, so the caller has to compare this count with size.
    if (processedSize)
        *processedSize = quint32(written);
    return ResultOk;
}

} // namespace Archive7z
