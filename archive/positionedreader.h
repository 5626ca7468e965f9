#pragma once

#include "archive/qiodeviceinstream.h"
#include "archive/refptr.h"

#include <QtGlobal>

#include <mutex>

namespace Archive7z {

// Reads at given offsets of an archive stream from any number of threads: each read seeks and
// reads under one lock, so the readers need no position of their own.
class PositionedReader
{
public:
    explicit PositionedReader(QIODeviceInStream *stream);

    // The stream's size when the reader was made.
    quint64 size() const { return m_size; }

    // Reads up to size bytes at offset; false when the stream fails. Fewer bytes only at the end.
    bool read(quint64 offset, void *data, size_t size, size_t *got);
    // Reads exactly size bytes at offset.
    bool readExactly(quint64 offset, void *data, size_t size);

    PositionedReader(const PositionedReader &) = delete;
    PositionedReader &operator=(const PositionedReader &) = delete;

private:
    std::mutex m_mutex;
    RefPtr<QIODeviceInStream> m_stream;
    quint64 m_size = 0;
};

} // namespace Archive7z
