#pragma once

#include "archive/itemsource.h"

#include <lzma.h>

#include <memory>
#include <vector>

namespace Archive7z {

class FolderDecoder;
class SevenZipReader;
struct SevenZipStream;

// One thread's share of a SevenZipReader: takes the next run of parts to decode until none is
// left and hands out their items in order, the files with their data checked against the stored
// checksums. The first lane also hands out the items without data that clash with none.
class SevenZipLane : public ItemSource
{
public:
    SevenZipLane(SevenZipReader *reader, bool takesEmptyItems);
    ~SevenZipLane() override;

    ReadStep nextItem(quint32 *index, ArchiveItem *item) override;
    ReadStep readBlock(const void **data, size_t *size, qint64 *offset) override;
    QString errorString() const override { return m_error; }

private:
    ReadStep fail(const QString &text);
    bool startPart(size_t part);
    ReadStep decode(size_t want, size_t *produced);

    SevenZipReader *m_reader;
    bool m_takesEmptyItems;
    size_t m_nextEmpty = 0;
    bool m_emptyItem = false;
    std::unique_ptr<FolderDecoder> m_decoder;
    size_t m_run = 0;
    bool m_hasRun = false;
    size_t m_nextInRun = 0;
    size_t m_part = 0;
    bool m_hasPart = false;
    size_t m_nextInPart = 0;
    const SevenZipStream *m_entry = nullptr;
    quint64 m_done = 0;
    quint32 m_crc = 0;
    quint64 m_packedSeen = 0;
    std::vector<char> m_buffer;
    QString m_error;
};

} // namespace Archive7z
