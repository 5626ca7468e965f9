#pragma once

#include "progress/iqueue.h"
#include "progress/iqueuesink.h"
#include "progress/progresspacket.h"

#include <QObject>

// Turns the packets of its queue thread into signals: sendProgressInfo for a value,
// sendLogData for a text. The signals are emitted on the queue thread.
class ProgressQueue : public QObject, public IQueueSink<ProgressPacket>
{
    Q_OBJECT
public:
    explicit ProgressQueue(QObject *parent = nullptr);

    IQueue<ProgressPacket> &queue() { return m_queue; }

    // Emits the packet's signal and deletes it.
    void onPacket(ProgressPacket *packet) override;

signals:
    void sendProgressInfo(int current, int total);
    void sendLogData(const QString &text);

private:
    IQueue<ProgressPacket> m_queue;
};
