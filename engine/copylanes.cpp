/*
 * Runs file copies on a small set of threads and gives their results back in the order they were
 * added. One mutex guards a queue whose first `started` entries have been picked up; the rest wait
 * for a lane. Adding a copy wakes an idle lane or starts a new one, and taking a result blocks
 * until the front entry is done. The copying itself runs with the mutex released, so lanes work
 * side by side.
 */
#include "engine/copylanes.h"

#include <algorithm>
#include <system_error>

namespace {
// The buffer of a lane, for files the kernel cannot copy by itself.
const qint64 laneBufferSize = 32768;
} // namespace

CopyLanes::CopyLanes(int laneCount, const std::atomic<bool> &stop)
    : laneCount(std::max(1, laneCount))
    , stop(stop)
{
}

CopyLanes::~CopyLanes()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
        // Started copies must stay, since their lanes still write through raw pointers to them.
        // With 5 queued and 2 started, the last 3 go, and each lane then finds nothing left and
        // returns.
        copies.resize(started);
    }
    workAdded.notify_all();
    for (std::thread &thread : threads)
        thread.join();
}

void CopyLanes::add(const QByteArray &source, const QByteArray &target, const QByteArray &temporary)
{
    auto copy = std::make_unique<Copy>();
    copy->source = source;
    copy->target = target;
    copy->temporary = temporary;
    bool wake = false;
    Copy *own = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        copies.push_back(std::move(copy));
        // Lanes start when there is work for them, one more for each copy that finds none idle.
        if (idleLanes > 0) {
            wake = true;
        } else if (int(threads.size()) < laneCount) {
            try {
                // The new lane needs no notify: it blocks on the mutex held here, then finds the
                // copy waiting.
                threads.emplace_back(&CopyLanes::lane, this);
            } catch (const std::system_error &) {
                // No thread to be had: without any lane, the caller copies.
                if (threads.empty()) {
                    own = copies.back().get();
                    // Counted as started so that `takeOldest`, which lowers the count, stays
                    // balanced.
                    ++started;
                }
            }
        }
    }
    if (wake)
        workAdded.notify_one();
    if (own) {
        if (ownBuffer.empty())
            ownBuffer.resize(static_cast<size_t>(laneBufferSize));
        own->result = platform::replaceWithCopy(own->source, own->target, ownBuffer.data(), laneBufferSize, stop,
                                                own->temporary);
        std::lock_guard<std::mutex> lock(mutex);
        own->done = true;
    }
}

platform::FileReplaceResult CopyLanes::takeOldest()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (copies.empty())
        return platform::FileReplaceResult{platform::FileReplaceResult::Stopped, QString()};
    oldestDone.wait(lock, [this] { return copies.front()->done; });
    const platform::FileReplaceResult result = std::move(copies.front()->result);
    copies.pop_front();
    // Indexes shift with the removed front: if entry 2 was next to start, it is now entry 1.
    --started;
    return result;
}

void CopyLanes::lane()
{
    std::vector<char> buffer(static_cast<size_t>(laneBufferSize));
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ++idleLanes;
        workAdded.wait(lock, [this] { return closing || started < copies.size(); });
        --idleLanes;
        // Reached only when closing, as the wait otherwise ends with work to pick up.
        if (started >= copies.size())
            return;
        Copy *copy = copies[started++].get();
        lock.unlock();
        copy->result = platform::replaceWithCopy(copy->source, copy->target, buffer.data(), laneBufferSize, stop,
                                                 copy->temporary);
        lock.lock();
        // Set under the mutex, so a taker that sees it also sees the result written before.
        copy->done = true;
        // The taker only ever waits for the oldest copy.
        if (copy == copies.front().get())
            oldestDone.notify_one();
    }
}
