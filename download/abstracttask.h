#pragma once

#include <QFutureInterface>
#include <QObject>

namespace Payload {

// A unit of work run on the global thread pool that reports results, progress and failures
// through the future interface it is given.
template <typename T>
class AbstractTask : public QObject
{
public:
    AbstractTask() : QObject(nullptr) {}

    virtual void execute(QFutureInterface<T> &futureInterface) = 0;
};

} // namespace Payload
