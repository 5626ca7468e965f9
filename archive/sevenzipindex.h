#pragma once

#include "archive/sevenzipfolder.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace Archive7z {

class PositionedReader;

// The layout of a 7z archive from its header: its folders (where their packed data lies and how
// it is coded) and its files (which folder holds their data, where, and its checksum). Headers
// that are themselves packed are unpacked when their coders are ones FolderDecoder handles.
class SevenZipIndex
{
public:
    // Reads the header; false when the archive is no 7z archive, damaged, or uses header features
    // this reader does not follow (anti items, external or additional streams).
    bool read(PositionedReader *archive);

    const std::vector<SevenZipFolder> &folders() const { return m_folders; }
    const std::vector<SevenZipEntry> &entries() const { return m_entries; }

    // Reads header bytes; defined with the reading code.
    class Parser;

private:

    bool readHeader(const QByteArray &header, int depth, PositionedReader *archive);

    std::vector<SevenZipFolder> m_folders;
    std::vector<SevenZipEntry> m_entries;
};

} // namespace Archive7z
