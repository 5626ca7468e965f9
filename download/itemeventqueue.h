#pragma once

#include "download/archiveitem.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace Archive7z {

// What the decoding thread hands to the extracting one, in archive order.
struct ItemEvent {
    enum Kind { ItemStart, Data, ItemEnd, ItemError, ArchiveEnd, ArchiveError };
    Kind kind = ArchiveEnd;
    ArchiveItem item;   // ItemStart
    std::vector<char> bytes; // Data
    qint64 offset = 0;  // Data: where the bytes go in the item
    QString text;       // ItemError, ArchiveError
};

// A bounded queue between one producer and one consumer. Either side can cancel; then pushes
// fail and pops return ArchiveError, with the reason given, at once.
class ItemEventQueue
{
public:
    explicit ItemEventQueue(qint64 byteCapacity);

    // Waits while the queue holds its capacity of memory; false once cancelled.
    bool push(ItemEvent event);
    ItemEvent pop();
    void cancel(const QString &reason = QString());

    // Data buffers go back and forth instead of being allocated for every chunk.
    std::vector<char> takeBuffer();
    void giveBack(std::vector<char> buffer);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<ItemEvent> m_events;
    std::vector<std::vector<char>> m_spare;
    qint64 m_bytes = 0;
    const qint64 m_capacity;
    bool m_cancelled = false;
    QString m_reason;
};

} // namespace Archive7z
