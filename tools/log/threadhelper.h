#pragma once

#include <thread>

namespace vireo {
namespace logbook {

// Runs the virtual run() on a thread of its own.
class ThreadHelper
{
public:
    ThreadHelper() = default;
    ThreadHelper(const ThreadHelper &) = delete;
    ThreadHelper &operator=(const ThreadHelper &) = delete;
    // Joins a thread still running; derived classes stop it before they go.
    virtual ~ThreadHelper();

    virtual void run() = 0;

protected:
    // Starts the thread; false if it could not be created or one exists already.
    bool startThread();
    // Waits for the thread to end; false if there is none or it is the calling thread.
    bool joinThread();
    bool hasThread() const { return m_thread.joinable(); }

private:
    std::thread m_thread;
};

} // namespace logbook
} // namespace vireo
