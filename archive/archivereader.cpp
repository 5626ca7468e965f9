/*
 * Walks the items of an opened archive, decoding on background threads while the calling thread
 * writes. Extract starts one thread per item source; each runs produce, which pushes an item's
 * start, its data in chunks and its end into its own lane of an ItemEventQueue. Extract picks a
 * lane, pops one whole item from it and passes it to the callback: stream, preparation, data,
 * result, progress. The current item belongs to the calling thread and is what GetProperty answers
 * from.
 */
#include "archive/archivereader.h"

#include "archive/extractcallback.h"
#include "archive/itemeventqueue.h"
#include "archive/refptr.h"
#include "archive/sequentialoutstream.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>
#include <thread>

namespace Archive7z {

namespace {

// Data goes to the queue once this size (1048576 bytes) is reached, so a chunk can be larger:
// blocks of 300000 bytes leave as 1200000.
constexpr size_t ChunkSize = 1 << 20;
constexpr size_t SmallBlock = 64 << 10;
constexpr qint64 LaneCapacity = 16 << 20;

quint32 attributesOf(const ArchiveItem &item)
{
    quint32 attributes = item.isFolder ? AttributeDirectory : 0;
    if (item.hasPosixMode || item.isLink) {
        // This is the layout itemPermissions reads back: mode in the upper 16 bits, flags below. A
        // link's stored file type is replaced by the link type, so a link without a mode gets
        // 0120777 and the attributes 0xA1FF8000. Read-only follows the owner's write bit alone.
        quint32 mode = item.hasPosixMode ? item.posixMode : 0777;
        if (item.isLink)
            mode = (mode & 07777) | 0120000;
        attributes |= AttributeUnixExtension | (mode << 16);
        if (!(mode & 0200))
            attributes |= AttributeReadOnly;
    }
    return attributes;
}

QVariant timeValue(bool stored, const FileTime &time)
{
    // An invalid value marks a missing time; the default FileTime would pass for a real one,
    // 1970-01-01.
    return stored ? QVariant::fromValue(time) : QVariant();
}

// Writes all of the bytes; a stream that takes nothing is a failure.
Result writeAll(SequentialOutStream *out, const char *data, size_t size)
{
    while (size > 0) {
        // Write counts in 32 bits, so a larger buffer takes several calls. After a short write the
        // loop continues with the rest.
        const quint32 chunk = quint32(std::min<size_t>(size, std::numeric_limits<quint32>::max()));
        quint32 processed = 0;
        const Result result = out->Write(data, chunk, &processed);
        if (result != ResultOk)
            return result;
        // Zero would repeat this loop forever, and more than chunk could carry data past the end
        // and wrap size around.
        if (processed == 0 || processed > chunk)
            return ResultFail;
        data += processed;
        size -= processed;
    }
    return ResultOk;
}

} // namespace

// The archive level's own items, numbered in the order they come.
class ArchiveReader::InOrder : public ItemSource
{
public:
    explicit InOrder(ArchiveReader *reader) : m_reader(reader) {}

    ReadStep nextItem(quint32 *index, ArchiveItem *item) override
    {
        // Only a real item uses up a number; on End or Error the index is left as it was.
        const ReadStep step = m_reader->nextItem(item);
        if (step == ReadStep::Item)
            *index = m_next++;
        return step;
    }
    ReadStep readBlock(const void **data, size_t *size, qint64 *offset) override
    {
        return m_reader->readBlock(data, size, offset);
    }
    QString errorString() const override { return m_reader->errorString(); }

private:
    ArchiveReader *m_reader;
    quint32 m_next = 0;
};

ArchiveReader::ArchiveReader() = default;

// Defined here, where InOrder is complete, because the unique_ptr member has to be able to delete
// it.
ArchiveReader::~ArchiveReader() = default;

std::vector<ItemSource *> ArchiveReader::itemSources()
{
    if (!m_inOrder)
        m_inOrder.reset(new InOrder(this));
    // The pointers carry no ownership; the sources have to stay valid until Extract has joined its
    // threads.
    return { m_inOrder.get() };
}

ArchiveReader::Step ArchiveReader::nextItem(ArchiveItem *item)
{
    Q_UNUSED(item)
    return Step::End;
}

ArchiveReader::Step ArchiveReader::readBlock(const void **data, size_t *size, qint64 *offset)
{
    Q_UNUSED(data)
    Q_UNUSED(size)
    Q_UNUSED(offset)
    return Step::End;
}

QString ArchiveReader::errorString() const
{
    return QString();
}

Result ArchiveReader::Extract(ExtractCallback *callback)
{
    if (!callback)
        return ResultInvalidArgument;
    // Asked before a thread starts, so a refusal ends the call with nothing decoded.
    Result result = callback->SetTotal(bytesTotal());
    if (result != ResultOk)
        return result;

    const std::vector<ItemSource *> sources = itemSources();
    ItemEventQueue queue(int(sources.size()), LaneCapacity);
    std::vector<std::thread> decoders;
    struct Join {
        ItemEventQueue &queue;
        std::vector<std::thread> &threads;
        // Runs on each way out, as destroying a thread that was not joined would end the process.
        // The queue is cancelled first so that a decoder waiting in push can give up; joining
        // first could wait forever. Being declared after the queue and the threads, it runs before
        // either is destroyed.
        ~Join()
        {
            queue.cancel();
            for (std::thread &thread : threads)
                thread.join();
        }
    } join { queue, decoders };
    for (size_t lane = 0; lane < sources.size(); ++lane) {
        decoders.emplace_back([this, &queue, &sources, lane] {
            try {
                produce(sources[lane], int(lane), &queue);
            } catch (...) {
                // An exception leaving a thread's function would end the process, so it is turned
                // into a cancelled queue with an error text.
                queue.cancel(QCoreApplication::translate("Archive7z", "not enough memory"));
            }
        });
    }

    for (;;) {
        const int lane = queue.nextLane();
        if (lane < 0)
            break;
        ItemEvent event = queue.pop(lane);
        // Between items a lane can only bring a start or a failure, since the loop below has
        // consumed the previous item up to its end.
        if (event.kind != ItemEvent::ItemStart) {
            setLastError(QCoreApplication::translate("Archive7z", "Cannot read the archive: %1").arg(event.text));
            return ResultFail;
        }
        // Set before GetStream, so that the callback can already ask GetProperty about this index.
        m_item = event.item;
        const quint32 index = event.index;
        m_index = index;
        m_hasItem = true;

        RefPtr<SequentialOutStream> out;
        SequentialOutStream *handedOut = nullptr;
        result = callback->GetStream(index, &handedOut, ExtractModeExtract);
        // Adopted before the result is tested, so that a stream handed out along with a failure is
        // released too.
        out.adopt(handedOut);
        if (result != ResultOk)
            return result;
        result = callback->PrepareOperation(ExtractModeExtract);
        if (result != ResultOk)
            return result;

        OperationResult operation = OperationOk;
        Result written = ResultOk;
        qint64 position = 0;
        for (;;) {
            ItemEvent data = queue.pop(lane);
            // Without a stream the data is still popped and dropped: the lane has to advance to
            // the item's end before its next item can start. Buffers go back to the queue, where
            // produce picks them up through takeBuffer.
            if (data.kind == ItemEvent::Data) {
                if (out && written == ResultOk)
                    written = writeData(out.get(), data.bytes, data.offset, &position);
                queue.giveBack(std::move(data.bytes));
                if (written != ResultOk)
                    break;
                continue;
            }
            // Whatever is neither data nor the end means the item is incomplete. The callback
            // still hears of it through SetOperationResult, then the walk ends with ResultFail.
            if (data.kind != ItemEvent::ItemEnd) {
                operation = OperationDataError;
                setLastError(QCoreApplication::translate("Archive7z",
                    "Cannot extract \"%1\" from the archive: %2").arg(m_item.path, data.text));
                written = ResultFail;
            }
            break;
        }
        out.reset(); // closes the file before its times and permissions are set
        result = callback->SetOperationResult(operation);
        if (written != ResultOk)
            return written;
        if (result != ResultOk)
            return result;

        // A local copy, since SetCompleted takes a pointer and the decoders keep raising the
        // counter. It counts archive bytes read, which can be ahead of the item just written.
        const quint64 completed = m_consumed.load();
        result = callback->SetCompleted(&completed);
        if (result != ResultOk)
            return result;
    }
    return ResultOk;
}

// Fills one lane: for each item a start, its data and an end, then a default event once the source
// is exhausted. An archive or item error closes the lane instead. When push returns false nobody
// wants more, and the thread returns at once.
void ArchiveReader::produce(ItemSource *source, int lane, ItemEventQueue *queue)
{
    for (;;) {
        ItemEvent start;
        const Step step = source->nextItem(&start.index, &start.item);
        if (step == Step::End) {
            queue->push(lane, ItemEvent());
            return;
        }
        if (step != Step::Item) {
            ItemEvent failure;
            failure.kind = ItemEvent::ArchiveError;
            failure.text = source->errorString();
            queue->push(lane, std::move(failure));
            return;
        }
        start.kind = ItemEvent::ItemStart;
        if (!queue->push(lane, std::move(start)))
            return;

        // Blocks are gathered into chunks of about ChunkSize so that small blocks do not each cost
        // a queue round trip.
        std::vector<char> chunk;
        qint64 chunkOffset = 0;
        const auto flush = [&]() {
            // Nothing gathered counts as success and sends no empty event. Otherwise the swap
            // hands the buffer itself to the event, and the next block starts with a new one.
            if (chunk.empty())
                return true;
            ItemEvent full;
            full.kind = ItemEvent::Data;
            full.offset = chunkOffset;
            full.bytes.swap(chunk);
            return queue->push(lane, std::move(full));
        };
        for (;;) {
            const void *data = nullptr;
            size_t size = 0;
            qint64 offset = 0;
            const Step read = source->readBlock(&data, &size, &offset);
            // Sources run side by side: progress only moves forward.
            const quint64 consumed = bytesRead();
            quint64 seen = m_consumed.load();
            // A failed exchange reloads seen. With consumed at 700 and another thread storing 600
            // first, the loop compares again and stores 700; had the other stored 800, it would
            // stop.
            while (seen < consumed && !m_consumed.compare_exchange_weak(seen, consumed)) {
            }
            if (read == Step::Data) {
                // A chunk carries a single offset, so its bytes must be contiguous. With 4096
                // bytes gathered from offset 0, a block at 8192 first sends those off, and
                // writeData later fills the hole between them.
                if (!chunk.empty() && offset != chunkOffset + qint64(chunk.size()) && !flush())
                    return;
                if (chunk.empty())
                    chunkOffset = offset;
                if (chunk.capacity() - chunk.size() < size) {
                    // A small first block gets a buffer of its own size (small items stay light
                    // in the queue); more data moves to a big recycled one.
                    std::vector<char> bigger;
                    if (chunk.empty() && size < SmallBlock) {
                        bigger.reserve(size);
                    } else {
                        bigger = queue->takeBuffer();
                        bigger.reserve(std::max(ChunkSize, chunk.size() + size));
                        // Replaces whatever the recycled buffer still held with the bytes gathered
                        // so far.
                        bigger.assign(chunk.begin(), chunk.end());
                    }
                    chunk.swap(bigger);
                }
                const char *bytes = static_cast<const char *>(data);
                chunk.insert(chunk.end(), bytes, bytes + size);
                if (chunk.size() >= ChunkSize && !flush())
                    return;
                continue;
            }
            // The remainder goes out before the end or error event, so data decoded ahead of an
            // error still reaches the writer.
            if (!flush())
                return;
            ItemEvent end;
            end.kind = read == Step::End ? ItemEvent::ItemEnd : ItemEvent::ItemError;
            if (read != Step::End)
                end.text = source->errorString();
            if (!queue->push(lane, std::move(end)) || read != Step::End)
                return; // after a data error the reader cannot go on
            break;
        }
    }
}

Result ArchiveReader::writeData(SequentialOutStream *out, const std::vector<char> &bytes, qint64 offset, qint64 *position)
{
    static const char zeros[4096] = {};
    // position is the number of bytes the stream has taken so far, and a sequential stream cannot
    // go back to an earlier offset.
    if (offset < *position) {
        setLastError(QCoreApplication::translate("Archive7z",
            "Cannot extract \"%1\" from the archive: %2").arg(m_item.path,
            QCoreApplication::translate("Archive7z", "data out of order")));
        return ResultFail;
    }
    // A hole in the data is written as zeros: the stream is sequential.
    while (*position < offset) {
        // From position 1000 to offset 10000 the zeros go out as 4096, 4096 and 808 bytes.
        const size_t gap = size_t(std::min<qint64>(offset - *position, qint64(sizeof zeros)));
        const Result result = writeAll(out, zeros, gap);
        if (result != ResultOk)
            return result;
        *position += qint64(gap);
    }
    const Result result = writeAll(out, bytes.data(), bytes.size());
    if (result == ResultOk)
        *position += qint64(bytes.size());
    return result;
}

Result ArchiveReader::GetProperty(quint32 index, quint32 propertyId, QVariant *value) const
{
    if (!value)
        return ResultInvalidArgument;
    *value = QVariant();
    // The value is already cleared here, so a refused call leaves nothing stale. Before the first
    // item there is no index to match.
    if (!m_hasItem || index != m_index)
        return ResultInvalidArgument;
    switch (propertyId) {
    case PropertyPath:
        // Only a null path means unreadable; an empty one is returned as it is.
        if (m_item.path.isNull())
            return ResultFail;
        *value = m_item.path;
        break;
    case PropertyIsFolder:
        *value = m_item.isFolder;
        break;
    case PropertyAttributes:
        *value = attributesOf(m_item);
        break;
    case PropertyCreationTime:
        *value = timeValue(m_item.hasCreationTime, m_item.creationTime);
        break;
    case PropertyAccessTime:
        *value = timeValue(m_item.hasAccessTime, m_item.accessTime);
        break;
    case PropertyModificationTime:
        *value = timeValue(m_item.hasModificationTime, m_item.modificationTime);
        break;
    default:
        break; // not stored: an empty value
    }
    return ResultOk;
}

} // namespace Archive7z
