#pragma once

#include <mutex>

namespace vireo {
namespace logbook {

// A plain mutex with lock()/unlock(), usable with std::lock_guard and std::unique_lock.
class LockHelper
{
public:
    LockHelper() = default;
    LockHelper(const LockHelper &) = delete;
    LockHelper &operator=(const LockHelper &) = delete;
    virtual ~LockHelper();

    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    std::mutex &mutex() { return m_mutex; }

private:
    std::mutex m_mutex;
};

} // namespace logbook
} // namespace vireo
