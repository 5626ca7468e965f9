#pragma once

#include "platform/filechunkcopy.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Copies files on a few threads of its own while the caller goes on walking a tree, and hands
// the outcomes back in the order the copies were added, so that whatever the caller does with
// them (status texts, log lines, the file list) keeps that order. Each copy replaces its target
// whole (platform::replaceWithCopy); the stop flag ends the copies as it ends a single one.
// When no thread can be started, the caller makes the copies itself. Used from one thread.
class CopyLanes
{
public:
    CopyLanes(int laneCount, const std::atomic<bool> &stop);
    // Copies added and not taken are dropped unless a lane has started them; started ones end
    // first.
    ~CopyLanes();

    CopyLanes(const CopyLanes &) = delete;
    CopyLanes &operator=(const CopyLanes &) = delete;

    // Adds a copy of `source` to `target` (encoded file names); `temporary` names the new file
    // beside the target while it needs a name of its own (see platform::replaceWithCopy).
    void add(const QByteArray &source, const QByteArray &target, const QByteArray &temporary = QByteArray());
    // Waits for the oldest copy not yet taken to end and gives its outcome.
    platform::FileReplaceResult takeOldest();

private:
    struct Copy
    {
        QByteArray source;
        QByteArray target;
        QByteArray temporary;
        platform::FileReplaceResult result;
        bool done = false;
    };

    void lane();

    const int laneCount;
    const std::atomic<bool> &stop;
    std::mutex mutex;
    std::condition_variable workAdded;   // lanes wait here for copies
    std::condition_variable oldestDone;  // the taker waits here for the oldest copy
    std::deque<std::unique_ptr<Copy>> copies;  // added and not taken, oldest first
    size_t started = 0;                  // copies at the front that a lane has picked up
    int idleLanes = 0;
    bool closing = false;
    std::vector<std::thread> threads;
    std::vector<char> ownBuffer;         // for copies made by the caller, when no lane starts
};
