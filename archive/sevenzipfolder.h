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

// One file of a 7z archive as its header lists it.
struct SevenZipEntry {
    QString name;
    bool hasStream = false;
    bool isDirectory = false;
    quint32 folder = 0;        // with a stream: the folder holding the data
    quint64 offset = 0;        // with a stream: where the data starts in the folder's data
    quint64 size = 0;
    bool hasCrc = false;
    quint32 crc = 0;
    bool hasAttributes = false;
    quint32 attributes = 0;    // Windows attributes; with 0x8000 a POSIX mode in the upper 16 bits
};

// A point in a folder's packed stream where decoding can start afresh (an LZMA2 chunk that resets
// the dictionary, the state and the properties).
struct SevenZipRestartPoint {
    quint64 packedOffset = 0;   // from the start of the folder's packed stream
    quint64 unpackedOffset = 0; // in the folder's data
};

} // namespace Archive7z
