#pragma once

#include "archive/archiveitem.h"
#include "archive/sevenzipfolder.h"

#include <QString>

#include <lzma.h>

#include <vector>

namespace Archive7z {

class PositionedReader;

// Decodes the data of one 7z folder, from its start or from a restart point, with the archive
// read at fixed offsets (so that several decoders can share one archive). Handles folders of
// one packed stream through a chain of simple coders: Copy alone, or LZMA or LZMA2 below up to
// three of Delta and the branch converters.
class FolderDecoder
{
public:
    FolderDecoder(PositionedReader *archive, const SevenZipFolder &folder);
    ~FolderDecoder();

    static bool supports(const SevenZipFolder &folder);
    // Whether decoding can start at restart points: a folder of LZMA2 alone.
    static bool restartable(const SevenZipFolder &folder);
    // The restart points of a restartable folder at least minimumGap unpacked bytes apart (and
    // from the start), found from the LZMA2 chunk headers. Empty when there are none or the
    // chunk headers are damaged (decoding will tell).
    static std::vector<SevenZipRestartPoint> restartPoints(PositionedReader *archive, const SevenZipFolder &folder,
                                                           quint64 minimumGap);

    // The dictionary size of the folder's LZMA or LZMA2 coder; 0 for stored data.
    static quint64 dictionarySize(const SevenZipFolder &folder);

    // Sets up the decoding at the folder's start or at a restart point; false with an error text.
    bool start(const SevenZipRestartPoint &from = SevenZipRestartPoint());
    // Up to capacity bytes of the folder's data, in order: Data, End once all of it came, Error.
    ReadStep read(char *data, size_t capacity, size_t *produced);
    // Packed bytes read so far.
    quint64 packedRead() const { return m_packedRead; }
    QString errorString() const { return m_error; }

    FolderDecoder(const FolderDecoder &) = delete;
    FolderDecoder &operator=(const FolderDecoder &) = delete;

private:
    ReadStep fail(const QString &text);
    ReadStep readStored(char *data, size_t capacity, size_t *produced);

    PositionedReader *m_archive;
    const SevenZipFolder &m_folder;
    lzma_stream m_lzma = LZMA_STREAM_INIT;
    bool m_lzmaReady = false;
    bool m_streamEnded = false;
    bool m_inputEnded = false;
    quint64 m_inputPosition = 0; // absolute offset of the next packed byte to read
    quint64 m_inputEnd = 0;
    quint64 m_remaining = 0;     // data bytes still to come
    quint64 m_packedRead = 0;
    std::vector<uint8_t> m_input;
    QString m_error;
};

} // namespace Archive7z
