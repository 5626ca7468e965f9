/*
 * Passes events from producer threads to one consumer, with a single mutex and condition variable
 * guarding every lane. Each lane is charged for the memory its events hold, which is what blocks a
 * fast producer. The consumer asks nextLane() where to read and takes events with pop(), and large
 * data buffers return through a spare list.
 */
#include "archive/itemeventqueue.h"

#include <algorithm>

namespace Archive7z {

namespace {

constexpr size_t RecycledCapacity = 1 << 20;

// What an event holds on to: its buffer's memory, and a little for itself so that the number of
// small events is bounded too.
qint64 weight(const ItemEvent &event)
{
    // Uses capacity, not size, because a recycled buffer keeps its full allocation however few
    // bytes it carries. Moving an event keeps its capacity, so pop() subtracts what push() added.
    return qint64(event.bytes.capacity()) + 256;
}

} // namespace

ItemEventQueue::ItemEventQueue(int lanes, qint64 laneByteCapacity)
    : m_lanes(size_t(std::max(lanes, 1)))
    , m_capacity(laneByteCapacity)
{
}

bool ItemEventQueue::push(int lane, ItemEvent event)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Lane &target = m_lanes.at(size_t(lane));
    // Checked before the event is added, so a lane can overshoot by one event. With a capacity of
    // 1000 and 900 held, an event weighing 656 still enters, and the next push waits for 500 or
    // less.
    if (target.bytes >= m_capacity) {
        // Once full, the producer waits until half is taken: a wake-up per event would cost
        // two thread switches for every small item.
        target.producerWaiting = true;
        m_changed.wait(lock, [this, &target] { return m_cancelled || target.bytes <= m_capacity / 2; });
        target.producerWaiting = false;
    }
    if (m_cancelled)
        return false;
    target.bytes += weight(event);
    target.events.push_back(std::move(event));
    // The flag is changed under the mutex, so no wake-up is lost. All waiters are woken because
    // producers and the consumer share the condition.
    if (m_consumerWaiting)
        m_changed.notify_all();
    return true;
}

ItemEvent ItemEventQueue::pop(int lane)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    Lane &source = m_lanes.at(size_t(lane));
    if (!m_cancelled && source.events.empty()) {
        m_consumerWaiting = true;
        m_changed.wait(lock, [this, &source] { return m_cancelled || !source.events.empty(); });
        m_consumerWaiting = false;
    }
    // Cancelling wins over events still queued; they are not delivered.
    if (m_cancelled) {
        ItemEvent cancelled;
        cancelled.kind = ItemEvent::ArchiveError;
        cancelled.text = m_reason;
        return cancelled;
    }
    ItemEvent event = std::move(source.events.front());
    source.events.pop_front();
    source.bytes -= weight(event);
    if (source.producerWaiting && source.bytes <= m_capacity / 2)
        m_changed.notify_all();
    return event;
}

int ItemEventQueue::nextLane()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_cancelled)
            return 0;
        int best = -1;
        bool open = false;
        for (size_t i = 0; i < m_lanes.size(); ++i) {
            Lane &lane = m_lanes[i];
            // Only this loop marks a lane as ended, so an ArchiveEnd taken through pop() would
            // leave the lane counted as open.
            while (!lane.ended && !lane.events.empty() && lane.events.front().kind == ItemEvent::ArchiveEnd) {
                lane.bytes -= weight(lane.events.front());
                lane.events.pop_front();
                lane.ended = true;
            }
            if (lane.ended)
                continue;
            open = true;
            if (!lane.events.empty() && (best < 0 || lane.bytes > m_lanes[size_t(best)].bytes))
                best = int(i);
        }
        if (best >= 0)
            return best;
        if (!open)
            return -1;
        m_consumerWaiting = true;
        // Needs no predicate: the loop examines every lane again after any wake-up.
        m_changed.wait(lock);
        m_consumerWaiting = false;
    }
}

void ItemEventQueue::cancel(const QString &reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first reason given is kept when cancel() is called again.
    if (!m_cancelled)
        m_reason = reason;
    m_cancelled = true;
    m_changed.notify_all();
}

std::vector<char> ItemEventQueue::takeBuffer()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spare.empty())
        return std::vector<char>();
    std::vector<char> buffer = std::move(m_spare.back());
    m_spare.pop_back();
    return buffer;
}

void ItemEventQueue::giveBack(std::vector<char> buffer)
{
    if (buffer.capacity() < RecycledCapacity)
        return; // small buffers are cheap to make
    // Empties the buffer but keeps its allocation for the next takeBuffer().
    buffer.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_spare.push_back(std::move(buffer));
}

} // namespace Archive7z
