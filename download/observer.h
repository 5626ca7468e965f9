#pragma once

#include <QObject>
#include <QString>

namespace Payload {

// Something that can tell how far a piece of work has come.
class Observer : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual int percentDone() const = 0;
    virtual QString statusText() const = 0;
};

} // namespace Payload
