#include "progress/progressqueue.h"

ProgressQueue::ProgressQueue(QObject *parent)
    : QObject(parent)
{
}

void ProgressQueue::onPacket(ProgressPacket *packet)
{
    if (!packet)
        return;
    if (packet->type == 1)
        emit sendLogData(packet->text);
    else if (packet->type == 0)
        emit sendProgressInfo(packet->current, packet->total);
    delete packet;
}
