/*
 * Passes events between two threads under one mutex, with a single condition variable for both
 * "room again" and "event there". Memory held by queued events is what bounds the queue, and
 * cancelling wakes both sides for good, as the flag is never cleared. Large data buffers return
 * through a separate spare list.
 */
#include "download/itemeventqueue.h"

namespace Archive7z {

namespace {

constexpr size_t RecycledCapacity = 1 << 20;

// What an event holds on to: its buffer's memory, and a little for itself so that the number of
// small events is bounded too.
qint64 weight(const ItemEvent &event)
{
    return qint64(event.bytes.capacity()) + 256;
}

} // namespace

ItemEventQueue::ItemEventQueue(qint64 byteCapacity)
    : m_capacity(byteCapacity)
{
}

bool ItemEventQueue::push(ItemEvent event)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The test ignores the new event's size, so one event may overshoot: at capacity 1000 with 900
    // held, a 500-byte buffer is still taken, making 1656, and the next push waits.
    m_changed.wait(lock, [this] { return m_cancelled || m_bytes < m_capacity; });
    if (m_cancelled)
        return false;
    m_bytes += weight(event);
    m_events.push_back(std::move(event));
    m_changed.notify_all();
    return true;
}

ItemEvent ItemEventQueue::pop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_cancelled || !m_events.empty(); });
    // Cancellation comes first, so events still queued are no longer delivered.
    if (m_cancelled) {
        ItemEvent cancelled;
        cancelled.kind = ItemEvent::ArchiveError;
        cancelled.text = m_reason;
        return cancelled;
    }
    ItemEvent event = std::move(m_events.front());
    m_events.pop_front();
    // Moving a vector hands over its storage, so this subtracts the same capacity that push()
    // added.
    m_bytes -= weight(event);
    m_changed.notify_all();
    return event;
}

void ItemEventQueue::cancel(const QString &reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The first reason is kept; later cancels do not replace it.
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
    // Clearing keeps the capacity, which is what makes the buffer worth reusing.
    buffer.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_spare.push_back(std::move(buffer));
}

} // namespace Archive7z
