#pragma once

#include "archive/archive7z.h"
#include "archive/archiveitem.h"
#include "archive/itemsource.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <vector>

namespace Archive7z {

class ExtractCallback;
class SequentialOutStream;

// One opened archive level: walks its items and hands each one to the extract callback (stream,
// data, result). Subclasses supply the items and their data, in archive order by default, or as
// several sources decoded side by side; sources run on threads of their own while the calling
// thread runs the callback and writes, one whole item at a time.
class ArchiveReader
{
public:
    virtual ~ArchiveReader();

    // Extracts every item through the callback; a failure result ends the walk.
    Result Extract(ExtractCallback *callback);

    // A property of the current item (the one whose stream was last asked for).
    Result GetProperty(quint32 index, quint32 propertyId, QVariant *value) const;

    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

protected:
    ArchiveReader();

    using Step = ReadStep;

    // The sources of items. By default one that walks the archive in order with the calls below.
    virtual std::vector<ItemSource *> itemSources();

    // Moves to the next item and fills it in: Item, End or Error.
    virtual Step nextItem(ArchiveItem *item);
    // The next block of the current item's data at its offset: Data, End or Error.
    virtual Step readBlock(const void **data, size_t *size, qint64 *offset);
    // Why the last step failed.
    virtual QString errorString() const;
    // Bytes of the archive consumed so far and in all, for progress; read on the source threads.
    virtual quint64 bytesRead() const = 0;
    virtual quint64 bytesTotal() const = 0;

private:
    class InOrder;

    // The decoding side: runs on its own thread so that decoding and writing overlap.
    void produce(ItemSource *source, int lane, class ItemEventQueue *queue);
    Result writeData(SequentialOutStream *out, const std::vector<char> &bytes, qint64 offset, qint64 *position);

    ArchiveItem m_item;
    quint32 m_index = 0;
    bool m_hasItem = false;
    std::atomic<quint64> m_consumed { 0 };
    std::unique_ptr<InOrder> m_inOrder;
};

} // namespace Archive7z
