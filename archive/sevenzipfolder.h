#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

namespace Archive7z {

// One coder of a 7z folder: its method id, properties and stream counts.
struct SevenZipCoder {
    QByteArray id;
    QByteArray properties;
    quint64 inStreams = 1;
    quint64 outStreams = 1;
};

// A 7z folder: a chain of coders that turns its packed stream(s) into one unpacked stream, which
// holds the data of its files one after the other.
struct SevenZipFolder {
    std::vector<SevenZipCoder> coders;
    std::vector<std::pair<quint64, quint64>> bindPairs; // (coder in stream, coder out stream)
    std::vector<quint64> packedStreams;                 // coder in streams fed from the archive
    std::vector<quint64> unpackSizes;                   // one per coder out stream
    bool hasCrc = false;
    quint32 crc = 0;
    quint64 packOffset = 0;            // where its first packed stream starts in the archive
    std::vector<quint64> packSizes;    // of its packed streams, stored one after the other
    quint64 substreams = 1;            // files whose data it holds

    // The out stream no coder reads from: the folder's data. -1 when there is not exactly one.
    int mainOutStream() const;
    quint64 unpackSize() const;
};

// One file of a 7z archive as its header lists it. Kept small, a header may list a great many
// files: the name and the stored times stay in the header's bytes, and only files with data
// have a SevenZipStream.
struct SevenZipEntry {
    static constexpr quint32 NoStream = 0xFFFFFFFFu;
    quint32 nameOffset = 0;    // where the name starts in the header (UTF-16LE, ends in a zero)
    quint32 stream = NoStream; // its data's number among the archive's file streams
    bool isDirectory = false;
    bool hasStream() const { return stream != NoStream; }
};

// Where a file's data lies: which folder holds it, where, and its checksum.
struct SevenZipStream {
    quint32 folder = 0;
    quint32 crc = 0;
    bool hasCrc = false;
    quint64 offset = 0;        // where the data starts in the folder's data
    quint64 size = 0;
};

// A point in a folder's packed stream where decoding can start afresh (an LZMA2 chunk that resets
// the dictionary, the state and the properties).
struct SevenZipRestartPoint {
    quint64 packedOffset = 0;   // from the start of the folder's packed stream
    quint64 unpackedOffset = 0; // in the folder's data
};

} // namespace Archive7z
