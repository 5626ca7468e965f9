#pragma once

#include "download/archive7z.h"
#include "download/archiveitem.h"

#include <QString>
#include <QVariant>

#include <atomic>
#include <vector>

namespace Archive7z {

class ExtractCallback;
class SequentialOutStream;

// One opened archive level: walks its items in archive order and hands each one to the extract
// callback (stream, data, result). Subclasses supply the items and their data; they are decoded
// on a second thread while the calling thread runs the callback and writes.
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

    enum class Step { Item, Data, End, Error };

    // Moves to the next item and fills it in: Item, End or Error.
    virtual Step nextItem(ArchiveItem *item) = 0;
    // The next block of the current item's data at its offset: Data, End or Error.
    virtual Step readBlock(const void **data, size_t *size, qint64 *offset) = 0;
    // Why the last step failed.
    virtual QString errorString() const = 0;
    // Bytes of the archive consumed so far and in all, for progress.
    virtual quint64 bytesRead() const = 0;
    virtual quint64 bytesTotal() const = 0;

private:
    // The decoding side: runs on its own thread so that decoding and writing overlap.
    void produce(class ItemEventQueue *queue);
    Result writeData(SequentialOutStream *out, const std::vector<char> &bytes, qint64 offset, qint64 *position);

    ArchiveItem m_item;
    quint32 m_index = 0;
    bool m_hasItem = false;
    std::atomic<quint64> m_consumed { 0 };
};

} // namespace Archive7z
