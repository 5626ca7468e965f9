/*
 * Plans how the folders of a 7z archive are decoded by several lanes at once. After open() has
 * read the header and found every folder supported, planParts() cuts the folders into parts, has
 * planRuns() join parts whose items clash, and creates the lanes. The lanes read m_parts, m_runs
 * and m_emptyEntries without a lock, so these must not change once decoding starts; only the two
 * atomic counters do. m_nextRun is never reset, so a reader serves a single pass. The split gap
 * and thread count are shared by all readers and matter only during planning.
 */
#include "archive/sevenzipreader.h"

#include "archive/folderdecoder.h"
#include "archive/itemclashes.h"
#include "archive/sevenziplane.h"

#include <QThread>

#include <algorithm>
#include <iterator>
#include <numeric>

namespace Archive7z {

namespace {

constexpr int MaximumLanes = 8;
constexpr quint64 DictionaryBudget = 1ull << 30; // for all lanes' decoders together

std::atomic<quint64> &gap()
{
    static std::atomic<quint64> bytes { 16ull << 20 };
    return bytes;
}

std::atomic<int> &threadSetting()
{
    static std::atomic<int> threads { 0 };
    return threads;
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
    // With a gap of 0, the size check in planParts() would hold for every folder.
    gap() = std::max<quint64>(bytes, 1);
}

quint64 SevenZipReader::splitGap()
{
    return gap();
}

void SevenZipReader::setThreadCount(int threads)
{
    // Negative values become 0, the automatic choice.
    threadSetting() = std::max(threads, 0);
}

int SevenZipReader::threadCount()
{
    return threadSetting();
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

    // The cap of MaximumLanes applies to the automatic choice only; an explicit setting is taken
    // as it is.
    const int threads = threadCount() > 0 ? threadCount() : std::min(QThread::idealThreadCount(), MaximumLanes);
    for (size_t f = 0; f < folders.size(); ++f) {
        const std::vector<quint32> &files = folderEntries[f];
        if (files.empty())
            continue;
        const quint64 size = folders[f].unpackSize();
        std::vector<SevenZipRestartPoint> starts { SevenZipRestartPoint() };
        // A folder is cut only if it has room for two gaps: at the default 16 MiB, from 32 MiB
        // unpacked. With one thread, cutting would gain nothing.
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
            // The last limit is one past the folder's size, so that a file of no length lying
            // right at the end is still taken: in a folder of 100 bytes the limit is 101, and
            // offset 100 passes.
            const quint64 limit = s + 1 < starts.size() ? starts[s + 1].unpackedOffset : size + 1;
            while (file < files.size() && m_index.stream(files[file]).offset < limit) {
                // If the part starts at 1000 and the first file beginning there or later is at
                // 1200, skip is 200. Those bytes belong to a file of an earlier part.
                if (part.entries.empty())
                    part.skip = m_index.stream(files[file]).offset - part.start.unpackedOffset;
                part.entries.push_back(files[file]);
                ++file;
            }
            // No file begins between this start and the next one, as when one large file spans
            // both. The part that holds the file's beginning decodes all of it.
            if (part.entries.empty())
                continue;
            const SevenZipStream &last = m_index.stream(part.entries.back());
            part.decodeSize = last.offset + last.size - part.start.unpackedOffset;
            m_parts.push_back(std::move(part));
        }
    }
    // Must come before the lanes are made: their number depends on m_runs.
    planRuns();

    // A decoder's window never grows beyond the data it makes.
    quint64 largestDictionary = 1;
    for (const Part &part : m_parts) {
        const quint64 dictionary = FolderDecoder::dictionarySize(folders[part.folder]);
        largestDictionary = std::max(largestDictionary, std::min(dictionary, part.skip + part.decodeSize));
    }
    int lanes = std::min<int>(threads, int(m_runs.size()));
    // A largest window of 256 MiB allows 1 GiB / 256 MiB = 4 lanes. Since largestDictionary starts
    // at 1, an archive without parts does not divide by zero.
    lanes = std::min<int>(lanes, int(std::max<quint64>(1, DictionaryBudget / largestDictionary)));
    // An archive of only empty items has no runs, yet needs the first lane to hand them out.
    lanes = std::max(lanes, 1);
    for (int i = 0; i < lanes; ++i)
        m_lanes.emplace_back(new SevenZipLane(this, i == 0));
}

void SevenZipReader::planRuns()
{
    // Disjoint sets over the part numbers: each part points towards the part that stands for its
    // run, and that one points to itself.
    std::vector<size_t> runOf(m_parts.size());
    std::iota(runOf.begin(), runOf.end(), size_t(0));
    const auto find = [&runOf](size_t part) {
        // Shortens the path while walking it: with 3 -> 2 -> 1, find(3) points 3 straight at 1 and
        // returns 1.
        while (runOf[part] != part)
            part = runOf[part] = runOf[runOf[part]];
        return part;
    };
    // Items without data only, or one part alone: every lane's order is archive order already.
    const bool mayClash = m_parts.size() > 1 || (m_parts.size() == 1 && !m_emptyEntries.empty());
    const std::vector<SevenZipEntry> &entries = m_index.entries();
    const std::vector<quint32> groups = mayClash ? ItemClashes::groups(quint32(entries.size()), [this](quint32 i) { return m_index.item(i); })
                                                 : std::vector<quint32>(entries.size(), ItemClashes::NoGroup);
    constexpr quint32 NoPart = 0xFFFFFFFFu;

    // Parts holding items that clash become one run.
    std::vector<quint32> partOf(entries.size(), NoPart);
    for (size_t p = 0; p < m_parts.size(); ++p) {
        for (quint32 entry : m_parts[p].entries)
            partOf[entry] = quint32(p);
    }
    // Indexed by group number, so this relies on group numbers staying below the number of
    // entries.
    std::vector<quint32> groupPart(entries.size(), NoPart);
    for (size_t entry = 0; entry < entries.size(); ++entry) {
        const quint32 group = groups[entry];
        if (group == ItemClashes::NoGroup || partOf[entry] == NoPart)
            continue;
        // The first part seen with a group stands for it, and later ones are joined to its run. If
        // group 5 has files in parts 0 and 3, these two end up in one run.
        if (groupPart[group] == NoPart)
            groupPart[group] = partOf[entry];
        else
            runOf[find(partOf[entry])] = find(groupPart[group]);
    }

    std::vector<std::vector<size_t>> runs(m_parts.size());
    // Going up through p keeps each run sorted, which the search below needs. Slots of parts that
    // were joined to another stay empty and are dropped later.
    for (size_t p = 0; p < m_parts.size(); ++p)
        runs[find(p)].push_back(p); // parts were made in archive order

    // An item without data that clashes with one in a part comes in that run at its place in
    // archive order: in the last part that starts before it.
    std::vector<quint32> free;
    std::vector<std::vector<quint32>> placed(m_parts.size());
    for (quint32 entry : m_emptyEntries) {
        const quint32 group = groups[entry];
        // Clashes with no file that has data, so the first lane can hand it out, in index order,
        // before its runs.
        if (group == ItemClashes::NoGroup || groupPart[group] == NoPart) {
            free.push_back(entry);
            continue;
        }
        const std::vector<size_t> &run = runs[find(groupPart[group])];
        // If the run's parts begin with entries 0, 10 and 20, entry 15 goes to the part beginning
        // with 10. An entry before them all goes to the first part. Merging waits until this loop
        // is done, so front() is still each part's first file.
        auto after = std::upper_bound(run.begin(), run.end(), entry,
                                      [this](quint32 e, size_t p) { return e < m_parts[p].entries.front(); });
        placed[after == run.begin() ? run.front() : *(after - 1)].push_back(entry);
    }
    m_emptyEntries.swap(free);
    for (size_t p = 0; p < m_parts.size(); ++p) {
        if (placed[p].empty())
            continue;
        std::vector<quint32> merged;
        merged.reserve(m_parts[p].entries.size() + placed[p].size());
        // Both lists are in ascending order, as std::merge requires. The added items have no data,
        // so skip and decodeSize still hold.
        std::merge(m_parts[p].entries.begin(), m_parts[p].entries.end(), placed[p].begin(), placed[p].end(),
                   std::back_inserter(merged));
        m_parts[p].entries.swap(merged);
    }

    for (std::vector<size_t> &run : runs) {
        if (!run.empty())
            m_runs.push_back(std::move(run));
    }
    // Largest first: the lanes then end close together.
    const auto size = [this](const std::vector<size_t> &run) {
        quint64 total = 0;
        for (size_t p : run)
            total += m_parts[p].decodeSize;
        return total;
    };
    std::stable_sort(m_runs.begin(), m_runs.end(),
                     [&size](const std::vector<size_t> &a, const std::vector<size_t> &b) { return size(a) > size(b); });
}

std::vector<ItemSource *> SevenZipReader::itemSources()
{
    std::vector<ItemSource *> sources;
    // The reader keeps ownership; the pointers are valid only while it lives.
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
