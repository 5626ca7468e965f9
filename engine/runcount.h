#pragma once

#include <condition_variable>
#include <mutex>

// The runs of a worker that its owner has handed to the thread pool and that have not ended
// (nor been taken back), so that the owner can wait until none is left. Any thread.
class RunCount
{
public:
    void add();           // handed to the pool
    void remove();        // taken back before it ran, or ended
    void waitUntilNone(); // until every run handed over has ended or been taken back

private:
    std::mutex mutex;
    std::condition_variable changed;
    int runs = 0;
};
