#pragma once

#include "archive/archive7z.h"
#include "archive/refcounted.h"

#include <QIODevice>
#include <QPointer>

namespace Archive7z {

// Random-access reads over a device the stream does not own; a device that went away fails.
class QIODeviceInStream : public RefCounted
{
public:
    enum SeekOrigin : quint32 { SeekSet = 0, SeekCurrent = 1, SeekEnd = 2 };

    explicit QIODeviceInStream(QIODevice *device);
    ~QIODeviceInStream() override;

    Result Read(void *data, quint32 size, quint32 *processedSize);
    Result Seek(qint64 offset, quint32 seekOrigin, quint64 *newPosition);

private:
    QPointer<QIODevice> m_device;
};

} // namespace Archive7z
