#pragma once

#include "download/responseheaddeadline.h"

// Sets the deadline for response heads for a scope (0: leave it as it is), then restores the
// default.
class ScopedHeadDeadline
{
public:
    explicit ScopedHeadDeadline(int ms) : m_set(ms > 0)
    {
        if (m_set)
            Payload::ResponseHeadDeadline::setTimeoutMs(ms);
    }
    ~ScopedHeadDeadline()
    {
        if (m_set)
            Payload::ResponseHeadDeadline::setTimeoutMs(0);
    }
    ScopedHeadDeadline(const ScopedHeadDeadline &) = delete;
    ScopedHeadDeadline &operator=(const ScopedHeadDeadline &) = delete;

private:
    bool m_set;
};
