#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vireo {
namespace logbook {

// A small counting semaphore with a maximum count.
class SemHelper
{
public:
    explicit SemHelper(int maximum = 64);
    SemHelper(const SemHelper &) = delete;
    SemHelper &operator=(const SemHelper &) = delete;
    virtual ~SemHelper();

    // Resets the count to `initial` (at most the maximum).
    void create(int initial = 0);
    // Adds `count`; false (and nothing added) if that would pass the maximum.
    bool release(int count = 1);
    // Takes one unit, waiting up to `timeout`; false if none came in time.
    bool wait(std::chrono::milliseconds timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    int m_maximum;
};

} // namespace logbook
} // namespace vireo
