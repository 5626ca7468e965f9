#pragma once

#include "progress/iqueuesink.h"

#include <QMutex>
#include <QThread>
#include <QVector>
#include <QWaitCondition>

#include <atomic>

// A queue of heap packets served by a thread of its own: producers push from any thread, the
// thread hands every waiting packet, in order, to the sink. Packets that are refused, dropped
// by stop() or find no sink are deleted.
template <typename T>
class IQueue : public QThread
{
public:
    IQueue() = default;
    ~IQueue() override;

    // Queues `packet`, waking the thread when the queue was empty or has filled up; false (the
    // caller keeps the packet) while stopping.
    bool push(T *packet);

    // Sets the stop flag, drops the waiting packets, wakes the thread and waits up to 1000 ms
    // for it to end.
    void stop();

    // The receiver of the packets; set before start().
    void setSink(IQueueSink<T> *sink) { m_sink = sink; }

protected:
    void run() override;

private:
    std::atomic<bool> m_stop{false};
    QMutex m_mutex;
    QWaitCondition m_wake;
    QVector<T *> m_packets;
    std::atomic<IQueueSink<T> *> m_sink{nullptr};
};
