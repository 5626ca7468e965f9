#include "archive/sevenzipreader.h"

#include "archive/folderdecoder.h"
#include "archive/sevenziplane.h"

#include <QThread>

#include <algorithm>

namespace Archive7z {

namespace {

constexpr int MaximumLanes = 8;
constexpr quint64 DictionaryBudget = 1ull << 30; // for all lanes' decoders together

std::atomic<quint64> &gap()
{
    static std::atomic<quint64> bytes { 16ull << 20 };
    return bytes;
}

} // namespace

SevenZipReader::SevenZipReader(QIODeviceInStream *stream)
    : m_stream(stream)
    , m_archive(stream)
{
}

SevenZipReader::~SevenZipReader() = default;

void SevenZipReader::setSplitGap(quint64 bytes)
{
    gap() = std::max<quint64>(bytes, 1);
}

quint64 SevenZipReader::splitGap()
{
    return gap();
}

std::unique_ptr<SevenZipReader> SevenZipReader::open(QIODeviceInStream *stream, SevenZipIndex::Status *status)
{
    std::unique_ptr<SevenZipReader> reader(new SevenZipReader(stream));
    *status = reader->m_index.read(&reader->m_archive);
    if (*status != SevenZipIndex::Status::Ok || reader->m_index.hasAntiItems())
        return nullptr;
    for (const SevenZipFolder &folder : reader->m_index.folders()) {
        if (!FolderDecoder::supports(folder))
            return nullptr;
    }
    reader->planParts();
    return reader;
}

void SevenZipReader::planParts()
{
    const std::vector<SevenZipFolder> &folders = m_index.folders();
    const std::vector<SevenZipEntry> &entries = m_index.entries();
    std::vector<std::vector<quint32>> folderEntries(folders.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].hasStream())
            folderEntries[m_index.stream(quint32(i)).folder].push_back(quint32(i));
        else
            m_emptyEntries.push_back(quint32(i));
    }

    const int threads = std::min(QThread::idealThreadCount(), MaximumLanes);
    for (size_t f = 0; f < folders.size(); ++f) {
        const std::vector<quint32> &files = folderEntries[f];
        if (files.empty())
            continue;
        const quint64 size = folders[f].unpackSize();
        std::vector<SevenZipRestartPoint> starts { SevenZipRestartPoint() };
        if (threads > 1 && size >= 2 * splitGap()) {
            for (const SevenZipRestartPoint &point : FolderDecoder::restartPoints(&m_archive, folders[f], splitGap()))
                starts.push_back(point);
        }
        // Each start takes the files that begin at or after it (and before the next one's).
        size_t file = 0;
        for (size_t s = 0; s < starts.size(); ++s) {
            Part part;
            part.folder = quint32(f);
            part.start = starts[s];
            const quint64 limit = s + 1 < starts.size() ? starts[s + 1].unpackedOffset : size + 1;
            while (file < files.size() && m_index.stream(files[file]).offset < limit) {
                if (part.entries.empty())
                    part.skip = m_index.stream(files[file]).offset - part.start.unpackedOffset;
                part.entries.push_back(files[file]);
                ++file;
            }
            if (part.entries.empty())
                continue;
            const SevenZipStream &last = m_index.stream(part.entries.back());
            part.decodeSize = last.offset + last.size - part.start.unpackedOffset;
            m_parts.push_back(std::move(part));
        }
    }
    // Largest first: the lanes then end close together.
    std::stable_sort(m_parts.begin(), m_parts.end(),
                     [](const Part &a, const Part &b) { return a.decodeSize > b.decodeSize; });

    // A decoder's window never grows beyond the data it makes.
    quint64 largestDictionary = 1;
    for (const Part &part : m_parts) {
        const quint64 dictionary = FolderDecoder::dictionarySize(folders[part.folder]);
        largestDictionary = std::max(largestDictionary, std::min(dictionary, part.skip + part.decodeSize));
    }
    int lanes = std::min<int>(threads, int(m_parts.size()));
    lanes = std::min<int>(lanes, int(std::max<quint64>(1, DictionaryBudget / largestDictionary)));
    lanes = std::max(lanes, 1);
    for (int i = 0; i < lanes; ++i)
        m_lanes.emplace_back(new SevenZipLane(this, i == 0));
}

std::vector<ItemSource *> SevenZipReader::itemSources()
{
    std::vector<ItemSource *> sources;
    for (const auto &lane : m_lanes)
        sources.push_back(lane.get());
    return sources;
}

quint64 SevenZipReader::bytesRead() const
{
    // A part that runs past a restart point reads bytes the next part reads again.
    return std::min(m_packedRead.load(), m_archive.size());
}

quint64 SevenZipReader::bytesTotal() const
{
    return m_archive.size();
}

} // namespace Archive7z
