/*
 * Builds a counting semaphore from a mutex, a condition variable and a count that stays between 0
 * and the maximum.
 */
#include "tools/log/semhelper.h"

namespace vireo {
namespace logbook {

SemHelper::SemHelper(int maximum)
    : m_maximum(maximum)
{
}

SemHelper::~SemHelper() = default;

void SemHelper::create(int initial)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_count = initial < 0 ? 0 : (initial > m_maximum ? m_maximum : initial);
}

bool SemHelper::release(int count)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Subtracting avoids overflow in m_count + count: with maximum 64 and count 60, releasing
        // 5 is refused whole.
        if (count <= 0 || count > m_maximum - m_count)
            return false;
        m_count += count;
    }
    // One release may add several units, so all waiters wake and recheck the count.
    m_changed.notify_all();
    return true;
}

bool SemHelper::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, timeout, [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

} // namespace logbook
} // namespace vireo
