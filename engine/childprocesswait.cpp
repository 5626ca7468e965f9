/*
 * Holds the wait in an atomic, so threads can read it while another changes it.
 */
#include "engine/childprocesswait.h"

#include <atomic>

namespace {
std::atomic<int> waitMs{30000};
}

int childProcessWaitMs()
{
    return waitMs.load();
}

void setChildProcessWaitMs(int ms)
{
    waitMs.store(ms);
}
