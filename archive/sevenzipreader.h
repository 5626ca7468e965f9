#pragma once

#include "archive/archivereader.h"
#include "archive/positionedreader.h"
#include "archive/qiodeviceinstream.h"
#include "archive/sevenzipindex.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Archive7z {

class SevenZipLane;

// A 7z archive whose folders are decoded side by side: every folder is a part of its own, and
// large LZMA2 folders are cut into more parts where the dictionary starts afresh. The layout and
// the item details come from our own reading of the header.
class SevenZipReader : public ArchiveReader
{
public:
    ~SevenZipReader() override;

    // Reads the header of the archive in the stream. The reader comes back when the header was
    // read and the decoder handles every folder; with a header that was read (status Ok) but no
    // reader, the archive library has to decode it.
    static std::unique_ptr<SevenZipReader> open(QIODeviceInStream *stream, SevenZipIndex::Status *status);

    // Folders are cut at restart points at least this many unpacked bytes apart.
    static void setSplitGap(quint64 bytes);
    static quint64 splitGap();

    // How many threads decode side by side at most: 0 (the default) for the machine's cores, up
    // to 8. Tests set more to decode side by side on any machine.
    static void setThreadCount(int threads);
    static int threadCount();

    // Parts of the data decoded on their own, and how many are decoded at once.
    int partCount() const { return int(m_parts.size()); }
    int laneCount() const { return int(m_lanes.size()); }

protected:
    std::vector<ItemSource *> itemSources() override;
    quint64 bytesRead() const override;
    quint64 bytesTotal() const override;

private:
    friend class SevenZipLane;

    // A run of one folder's files decoded from one start.
    struct Part {
        quint32 folder = 0;
        SevenZipRestartPoint start;
        quint64 skip = 0;              // decoded bytes before the first file
        std::vector<quint32> entries;  // in the folder's order; may hold items without data
        quint64 decodeSize = 0;
    };

    explicit SevenZipReader(QIODeviceInStream *stream);
    void planParts();
    void planRuns();

    RefPtr<QIODeviceInStream> m_stream;
    PositionedReader m_archive;
    SevenZipIndex m_index;
    std::vector<quint32> m_emptyEntries;
    std::vector<Part> m_parts;
    // Parts a lane decodes one after another, in archive order: the items of one run clash with
    // each other's places, so each run is written in archive order.
    std::vector<std::vector<size_t>> m_runs;
    std::atomic<size_t> m_nextRun { 0 };
    std::atomic<quint64> m_packedRead { 0 };
    std::vector<std::unique_ptr<SevenZipLane>> m_lanes;
};

} // namespace Archive7z
