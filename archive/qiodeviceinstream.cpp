/*
 * Adapts a QIODevice to calls that return result codes. The guarded device pointer is checked on
 * each call, because the device may be deleted while the stream lives on.
 */
#include "archive/qiodeviceinstream.h"

namespace Archive7z {

QIODeviceInStream::QIODeviceInStream(QIODevice *device)
    : m_device(device)
{
}

QIODeviceInStream::~QIODeviceInStream() = default;

Result QIODeviceInStream::Read(void *data, quint32 size, quint32 *processedSize)
{
    if (processedSize)
        *processedSize = 0;
    if (!m_device)
        return ResultFail;
    const qint64 count = m_device->read(static_cast<char *>(data), size);
    if (count < 0)
        return ResultFail;
    if (processedSize)
        *processedSize = quint32(count);
    return ResultOk;
}

Result QIODeviceInStream::Seek(qint64 offset, quint32 seekOrigin, quint64 *newPosition)
{
    if (!m_device)
        return ResultFail;
    qint64 base = 0;
    switch (seekOrigin) {
    case SeekSet:
        break;
    case SeekCurrent:
        base = m_device->pos();
        break;
    case SeekEnd:
        base = m_device->size();
        break;
    default:
        return ResultInvalidFunction;
    }
    // Unsigned comparison: a target before the start also ends up at the end.
    const quint64 size = quint64(m_device->size());
    // A negative offset wraps and still adds up: base 100 and offset -30 give 70. Base 10 and
    // offset -30 wrap to a huge value, which the next test cuts to size.
    quint64 target = quint64(base) + quint64(offset);
    if (target > size)
        target = size;
    const bool ok = m_device->seek(qint64(target));
    if (newPosition)
        *newPosition = quint64(m_device->pos());
    return ok ? ResultOk : ResultFail;
}

} // namespace Archive7z
