#include "download/itemeventqueue.h"

namespace Archive7z {

ItemEventQueue::ItemEventQueue(qint64 byteCapacity)
    : m_capacity(byteCapacity)
{
}

bool ItemEventQueue::push(ItemEvent event)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_cancelled || m_bytes < m_capacity; });
    if (m_cancelled)
        return false;
    m_bytes += event.bytes.size();
    m_events.push_back(std::move(event));
    m_changed.notify_all();
    return true;
}

ItemEvent ItemEventQueue::pop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_cancelled || !m_events.empty(); });
    if (m_cancelled) {
        ItemEvent cancelled;
        cancelled.kind = ItemEvent::ArchiveError;
        cancelled.text = m_reason;
        return cancelled;
    }
    ItemEvent event = std::move(m_events.front());
    m_events.pop_front();
    m_bytes -= event.bytes.size();
    m_changed.notify_all();
    return event;
}

void ItemEventQueue::cancel(const QString &reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_cancelled)
        m_reason = reason;
    m_cancelled = true;
    m_changed.notify_all();
}

} // namespace Archive7z
