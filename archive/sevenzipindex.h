#pragma once

#include "archive/archiveitem.h"
#include "archive/sevenzipfolder.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace Archive7z {

class PositionedReader;

// The layout of a 7z archive from its header: its folders (where their packed data lies and how
// it is coded) and its files (name, times, attributes, which folder holds their data, where, and
// its checksum). Headers that are themselves packed are unpacked when their coders are ones
// FolderDecoder handles. What a header may ask for is bounded before anything is allocated.
class SevenZipIndex
{
public:
    enum class Status {
        Ok,
        NotSevenZip,    // no 7z signature
        Damaged,        // the header cannot be read
        HeaderTooLarge, // the (unpacked) header is larger than MaximumHeaderSize
        TooManyItems,   // the header lists more than MaximumItems files
    };

    static constexpr quint64 MaximumHeaderSize = 64ull << 20;
    static constexpr quint64 MaximumItems = 1ull << 20;

    // Reads the header.
    Status read(PositionedReader *archive);

    const std::vector<SevenZipFolder> &folders() const { return m_folders; }
    const std::vector<SevenZipEntry> &entries() const { return m_entries; }
    // The data of an entry with a stream.
    const SevenZipStream &stream(quint32 index) const { return m_streams[m_entries[index].stream]; }
    // Whether some items are anti items (deletions), which this reader does not follow.
    bool hasAntiItems() const { return m_hasAntiItems; }

    QString name(quint32 index) const;
    // The file's stored (Windows) attributes; with 0x8000 a POSIX mode in the upper 16 bits.
    bool attributes(quint32 index, quint32 *value) const;
    // What the archive stores about the file: path, kind, mode and times.
    ArchiveItem item(quint32 index) const;

    // Reads header bytes; defined with the reading code.
    class Parser;

    // Where an optional per-file value (a time, the attributes) lies in the header.
    struct Values {
        int base = -1;                   // none stored
        std::vector<quint32> positions;  // per file, its value's number; empty when all have one
        bool has(size_t index) const;
        int offset(size_t index, int width) const;
    };

private:
    Status readHeader(const QByteArray &header, int depth, PositionedReader *archive);
    FileTime time(const Values &values, quint32 index, bool *stored) const;

    QByteArray m_header;
    std::vector<SevenZipFolder> m_folders;
    std::vector<SevenZipEntry> m_entries;
    std::vector<SevenZipStream> m_streams;
    Values m_creationTimes;
    Values m_accessTimes;
    Values m_modificationTimes;
    Values m_attributes;
    bool m_hasAntiItems = false;
};

} // namespace Archive7z
