#pragma once

// Receives the packets of an IQueue, one at a time, on the queue's thread. The sink owns
// each packet it is given.
template <typename T>
class IQueueSink
{
public:
    virtual ~IQueueSink() = default;
    virtual void onPacket(T *packet) = 0;
};
