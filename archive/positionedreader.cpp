/*
 * Serves reads at absolute offsets by pairing a seek with a read loop under one mutex, since both
 * use the one position of the device. The size taken at construction bounds each request, so data
 * added to the stream later is not reached.
 */
#include "archive/positionedreader.h"

#include <algorithm>
#include <limits>

namespace Archive7z {

PositionedReader::PositionedReader(QIODeviceInStream *stream)
    : m_stream(stream)
{
    if (m_stream) {
        quint64 position = 0;
        if (m_stream->Seek(0, QIODeviceInStream::SeekEnd, &position) == ResultOk)
            m_size = position;
    }
}

bool PositionedReader::read(quint64 offset, void *data, size_t size, size_t *got)
{
    *got = 0;
    if (!m_stream)
        return false;
    if (offset >= m_size || size == 0)
        return true;
    // With 10 bytes in the stream, 8 bytes asked for at offset 6 become 4.
    size = size_t(std::min<quint64>(size, m_size - offset));
    std::lock_guard<std::mutex> lock(m_mutex);
    quint64 position = 0;
    if (m_stream->Seek(qint64(offset), QIODeviceInStream::SeekSet, &position) != ResultOk || position != offset)
        return false;
    auto *bytes = static_cast<char *>(data);
    while (*got < size) {
        const quint32 want = quint32(std::min<size_t>(size - *got, std::numeric_limits<qint32>::max()));
        quint32 count = 0;
        if (m_stream->Read(bytes + *got, want, &count) != ResultOk)
            return false;
        // No error, just no more data: *got stays short, which readExactly turns into false.
        if (count == 0)
            break;
        *got += count;
    }
    return true;
}

bool PositionedReader::readExactly(quint64 offset, void *data, size_t size)
{
    size_t got = 0;
    return read(offset, data, size, &got) && got == size;
}

} // namespace Archive7z
