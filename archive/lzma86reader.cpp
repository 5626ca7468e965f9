/*
 * Decodes a single LZMA stream that follows a 14-byte header, optionally undoing an x86 filter,
 * and presents it as one item with a given name. open() checks the header and sets up liblzma's
 * raw decoder, since the header is not one liblzma reads here. After that nextItem() yields the
 * item once, and readBlock() alternates between refilling the input and decoding until the stream
 * ends. Decoder, buffers and counters are shared by these calls, so the data can be read through
 * only once.
 */
#include "archive/lzma86reader.h"

#include <QCoreApplication>

namespace Archive7z {

namespace {

constexpr int HeaderSize = 14;
constexpr size_t InputBlockSize = 1 << 20;
constexpr size_t OutputBlockSize = 1 << 20;
constexpr quint32 MaximumDictionary = 1536u << 20; // larger is no LZMA stream anyone made

// Starts at the last byte, the most significant one: 00 00 10 00 gives 0x100000. A count above 8
// would push bytes out of the result.
quint64 littleEndian(const uint8_t *bytes, int count)
{
    quint64 value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

QString translated(const char *text)
{
    return QCoreApplication::translate("Archive7z", text);
}

} // namespace

Lzma86Reader::Lzma86Reader(QIODeviceInStream *stream, const QString &itemName)
    : m_stream(stream)
    , m_itemName(itemName)
{
}

Lzma86Reader::~Lzma86Reader()
{
    lzma_end(&m_lzma);
}

bool Lzma86Reader::open()
{
    if (!m_stream || m_decoderReady)
        return false;
    quint64 size = 0;
    if (m_stream->Seek(0, QIODeviceInStream::SeekEnd, &size) != ResultOk
        || m_stream->Seek(0, QIODeviceInStream::SeekSet, nullptr) != ResultOk)
        return false;
    m_total = size;

    // The header and the first byte of the LZMA data, which is always 0.
    uint8_t header[HeaderSize + 1];
    quint32 got = 0;
    // A read may return fewer bytes than asked for, so it is repeated; a count of 0 means the file
    // is too short.
    while (got < sizeof header) {
        quint32 count = 0;
        if (m_stream->Read(header + got, quint32(sizeof header) - got, &count) != ResultOk || count == 0)
            return false;
        got += count;
    }
    const uint8_t filter = header[0];
    const uint8_t properties = header[1];
    if (filter > 1 || properties >= 9 * 5 * 5 || header[HeaderSize] != 0)
        return false;
    lzma_options_lzma options {};
    // The byte packs (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2. The limit of 225 above
    // keeps pb at 4 or less.
    options.lc = properties % 9;
    options.lp = (properties / 9) % 5;
    options.pb = properties / 45;
    // The byte can express sums that liblzma does not support.
    if (options.lc + options.lp > LZMA_LCLP_MAX)
        return false;
    quint32 dictionary = quint32(littleEndian(header + 2, 4));
    if (dictionary > MaximumDictionary)
        return false;
    const quint64 unpackedSize = littleEndian(header + 6, 8);
    // The decoder never looks further back than the data is long.
    if (unpackedSize < dictionary)
        dictionary = quint32(qMax<quint64>(unpackedSize, LZMA_DICT_SIZE_MIN));
    options.dict_size = qMax<quint32>(dictionary, LZMA_DICT_SIZE_MIN);
    // Lets the stream close with an end marker even though its size is given.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options.ext_size_low = quint32(unpackedSize);
    options.ext_size_high = quint32(unpackedSize >> 32);

    lzma_filter filters[3];
    int count = 0;
    if (filter == 1)
        filters[count++] = { LZMA_FILTER_X86, nullptr };
    // LZMA has to be last in the chain, after the x86 filter, and the array needs the terminating
    // entry that follows.
    filters[count++] = { LZMA_FILTER_LZMA1EXT, &options };
    filters[count] = { LZMA_VLI_UNKNOWN, nullptr };
    if (lzma_raw_decoder(&m_lzma, filters) != LZMA_OK)
        return false;
    m_decoderReady = true;

    // The check above also consumed the first byte of LZMA data, which the decoder still needs.
    if (m_stream->Seek(HeaderSize, QIODeviceInStream::SeekSet, nullptr) != ResultOk)
        return false;
    m_read = HeaderSize;
    m_input.resize(InputBlockSize);
    m_output.resize(OutputBlockSize);
    return true;
}

ArchiveReader::Step Lzma86Reader::nextItem(ArchiveItem *item)
{
    if (m_itemGiven || !m_decoderReady)
        return Step::End;
    m_itemGiven = true;
    *item = ArchiveItem();
    item->path = m_itemName;
    return Step::Item;
}

ArchiveReader::Step Lzma86Reader::readBlock(const void **data, size_t *size, qint64 *offset)
{
    if (m_finished)
        return Step::End;
    for (;;) {
        // Refilled only once used up, because next_in points into this buffer.
        if (m_lzma.avail_in == 0 && !m_inputEnded) {
            quint32 count = 0;
            if (m_stream->Read(m_input.data(), quint32(m_input.size()), &count) != ResultOk) {
                m_error = translated("cannot read the archive file");
                return Step::Error;
            }
            m_read += count;
            m_inputEnded = count == 0;
            m_lzma.next_in = m_input.data();
            m_lzma.avail_in = count;
        }
        // Each pass writes from the start of the same buffer, so a returned block is valid only
        // until the next call.
        m_lzma.next_out = m_output.data();
        m_lzma.avail_out = m_output.size();
        const lzma_ret result = lzma_code(&m_lzma, m_inputEnded ? LZMA_FINISH : LZMA_RUN);
        const size_t produced = m_output.size() - m_lzma.avail_out;
        // The last bytes can arrive together with the end: they are returned as Data now, and the
        // next call gives End. Running out of input before that point means the stream is cut
        // short.
        if (result == LZMA_STREAM_END)
            m_finished = true;
        else if (result == LZMA_BUF_ERROR || (result == LZMA_OK && m_inputEnded && produced == 0)) {
            m_error = translated("unexpected end of data");
            return Step::Error;
        } else if (result == LZMA_MEM_ERROR) {
            m_error = translated("not enough memory");
            return Step::Error;
        } else if (result != LZMA_OK) {
            m_error = translated("data error");
            return Step::Error;
        }
        // A pass may take input without producing output; the loop then continues, so no empty
        // block is returned.
        if (produced > 0) {
            *data = m_output.data();
            *size = produced;
            *offset = qint64(m_produced);
            m_produced += produced;
            return Step::Data;
        }
        if (m_finished)
            return Step::End;
    }
}

QString Lzma86Reader::errorString() const
{
    return m_error;
}

quint64 Lzma86Reader::bytesRead() const
{
    // Counts the header and all input fetched so far, including bytes the decoder has yet to use.
    return m_read;
}

quint64 Lzma86Reader::bytesTotal() const
{
    return m_total;
}

} // namespace Archive7z
