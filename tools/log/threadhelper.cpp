/*
 * Wraps one std::thread whose body is the derived class's run(); a finished thread still counts as
 * existing until it is joined.
 */
#include "tools/log/threadhelper.h"

#include <system_error>

namespace vireo {
namespace logbook {

ThreadHelper::~ThreadHelper()
{
    joinThread();
}

bool ThreadHelper::startThread()
{
    // Assigning over a joinable std::thread would terminate the program.
    if (m_thread.joinable())
        return false;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

bool ThreadHelper::joinThread()
{
    // A thread cannot join itself.
    if (!m_thread.joinable() || m_thread.get_id() == std::this_thread::get_id())
        return false;
    m_thread.join();
    return true;
}

} // namespace logbook
} // namespace vireo
