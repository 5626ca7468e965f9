#pragma once

#include "archive/archivereader.h"
#include "archive/qiodeviceinstream.h"
#include "archive/refptr.h"

#include <QString>

#include <lzma.h>
#include <vector>

namespace Archive7z {

// A single lzma86 stream: a filter flag byte (1: x86 branch filter), five bytes of LZMA
// properties, the unpacked size in eight bytes, then the LZMA data. Its one item takes the
// given name.
class Lzma86Reader : public ArchiveReader
{
public:
    Lzma86Reader(QIODeviceInStream *stream, const QString &itemName);
    ~Lzma86Reader() override;

    // Checks the header and sets up the decoder; false when the data is not lzma86.
    bool open();

protected:
    Step nextItem(ArchiveItem *item) override;
    Step readBlock(const void **data, size_t *size, qint64 *offset) override;
    QString errorString() const override;
    quint64 bytesRead() const override;
    quint64 bytesTotal() const override;

private:
    RefPtr<QIODeviceInStream> m_stream;
    QString m_itemName;
    lzma_stream m_lzma = LZMA_STREAM_INIT;
    bool m_decoderReady = false;
    std::vector<uint8_t> m_input;
    std::vector<uint8_t> m_output;
    bool m_inputEnded = false;
    bool m_itemGiven = false;
    bool m_finished = false;
    quint64 m_produced = 0;
    quint64 m_read = 0;
    quint64 m_total = 0;
    QString m_error;
};

} // namespace Archive7z
