#include "progress/iqueue.h"

#include "progress/progresspacket.h"

#include <QElapsedTimer>
#include <QMutexLocker>

namespace {
// Texts can come in bursts (one per copied file). The thread is woken when the queue stops being
// empty and when this many are waiting. Once packets have kept coming for a while (this many
// wake-ups in a row, each finding packets that came within a millisecond of the last delivery),
// it gathers for a moment before it delivers, so that one wake-up delivers many packets; a
// text that comes alone is delivered at once.
const int WakeAtCount = 256;
const int BurstWakes = 8;
const qint64 BurstGapNs = 1000000;
const unsigned long GatherMs = 10;
} // namespace

template <typename T>
IQueue<T>::~IQueue()
{
    stop();
    quit();
    wait();
}

template <typename T>
bool IQueue<T>::push(T *packet)
{
    if (m_stop.load())
        return false;
    QMutexLocker lock(&m_mutex);
    m_packets.append(packet);
    const int waiting = m_packets.size();
    if (waiting == 1 || waiting == WakeAtCount)
        m_wake.wakeOne();
    return true;
}

template <typename T>
void IQueue<T>::stop()
{
    m_stop.store(true);
    QVector<T *> dropped;
    {
        QMutexLocker lock(&m_mutex);
        dropped.swap(m_packets);
        m_wake.wakeOne();
    }
    qDeleteAll(dropped);
    wait(1000);
}

template <typename T>
void IQueue<T>::run()
{
    QElapsedTimer sinceDelivery;
    sinceDelivery.start();
    int quickWakes = 0;
    for (;;) {
        QVector<T *> batch;
        {
            QMutexLocker lock(&m_mutex);
            if (m_packets.isEmpty() && !m_stop.load())
                m_wake.wait(&m_mutex);
            quickWakes = sinceDelivery.nsecsElapsed() < BurstGapNs ? quickWakes + 1 : 0;
            if (quickWakes >= BurstWakes && !m_stop.load() && m_packets.size() < WakeAtCount)
                m_wake.wait(&m_mutex, GatherMs);
            batch.swap(m_packets);
        }
        if (m_stop.load()) {
            qDeleteAll(batch);
            return;
        }
        for (int i = 0; i < batch.size(); ++i) {
            IQueueSink<T> *sink = m_sink.load();
            if (m_stop.load() || !sink) {
                delete batch.at(i);
                continue;
            }
            sink->onPacket(batch.at(i));
        }
        sinceDelivery.restart();
    }
}

template class IQueue<ProgressPacket>;
