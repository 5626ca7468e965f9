#pragma once

#include "archive/archiveitem.h"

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
    quint32 index = 0;  // ItemStart: the item's index in the archive
    std::vector<char> bytes; // Data
    qint64 offset = 0;  // Data: where the bytes go in the item
    QString text;       // ItemError, ArchiveError
};

// Bounded queues from producers to one consumer, one lane per producer; each lane keeps its
// events in order. Either side can cancel; then pushes fail and pops return ArchiveError, with
// the reason given, at once.
class ItemEventQueue
{
public:
    ItemEventQueue(int lanes, qint64 laneByteCapacity);

    // Waits while the lane holds its capacity of memory; false once cancelled.
    bool push(int lane, ItemEvent event);
    ItemEvent pop(int lane);
    // Waits for a lane whose next event starts an item or tells of a failure and returns the one
    // holding the most; -1 once every lane has ended (ArchiveEnd), any lane once cancelled.
    int nextLane();
    void cancel(const QString &reason = QString());

    // Data buffers go back and forth instead of being allocated for every chunk.
    std::vector<char> takeBuffer();
    void giveBack(std::vector<char> buffer);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    struct Lane {
        std::deque<ItemEvent> events;
        qint64 bytes = 0;
        bool ended = false;
        bool producerWaiting = false;
    };
    std::vector<Lane> m_lanes;
    std::vector<std::vector<char>> m_spare;
    const qint64 m_capacity;
    bool m_cancelled = false;
    bool m_consumerWaiting = false;
    QString m_reason;
};

} // namespace Archive7z
