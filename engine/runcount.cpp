/*
 * Keeps a count under one mutex; each removal wakes the waiters, which sleep on until it is zero.
 */
#include "engine/runcount.h"

void RunCount::add()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++runs;
}

void RunCount::remove()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (runs > 0)
        --runs;
    changed.notify_all();
}

void RunCount::waitUntilNone()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return runs <= 0; });
}
