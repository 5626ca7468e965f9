#pragma once

#include "archive/sequentialoutstream.h"

#include <memory>

class QIODevice;

namespace Archive7z {

// Writes an item's data to a device it owns; the device is deleted, and so closed, with the
// last reference.
class QIODeviceSequentialOutStream : public SequentialOutStream
{
public:
    explicit QIODeviceSequentialOutStream(QIODevice *device);
    ~QIODeviceSequentialOutStream() override;

    Result Write(const void *data, quint32 size, quint32 *processedSize) override;

private:
    std::unique_ptr<QIODevice> m_device;
};

} // namespace Archive7z
