#pragma once

#include <QString>

// One entry of the progress queue: a progress value (type 0) or a status text (type 1).
struct ProgressPacket {
    qint32 type = 0;
    qint32 current = 0;
    qint32 total = 0;
    QString text;
};
