#pragma once

#include <QException>
#include <QFuture>
#include <QFutureInterface>
#include <QRunnable>
#include <QThreadPool>

namespace QtConcurrent {

// Runs `(object->*fn)(futureInterface)` on the global thread pool and then reports the interface
// finished. The runnable is deleted by the pool; it does not own the object.
template <typename T, typename FunctionPointer, typename Class>
class StoredInterfaceMemberFunctionCall0 : public QRunnable
{
public:
    StoredInterfaceMemberFunctionCall0(FunctionPointer fn, Class *object)
        : m_fn(fn)
        , m_object(object)
    {
    }

    QFuture<T> start()
    {
        m_futureInterface.reportStarted();
        QFuture<T> future = m_futureInterface.future();
        QThreadPool::globalInstance()->start(this, 0);
        return future;
    }

    void run() override
    {
        // Nothing may escape into the pool thread, and the future must finish in every case so
        // that a waiter never hangs.
        try {
            (m_object->*m_fn)(m_futureInterface);
        } catch (const QException &e) {
            m_futureInterface.reportException(e);
        } catch (...) {
            m_futureInterface.reportException(QUnhandledException());
        }
        m_futureInterface.reportFinished();
    }

private:
    QFutureInterface<T> m_futureInterface;
    FunctionPointer m_fn;
    Class *m_object;
};

// Starts a task whose member function takes the run's future interface, e.g.
// QtConcurrent::run(&Payload::DownloadFileTask::execute, task). The caller keeps the object alive
// until the returned future has finished.
template <typename T, typename Class, typename Object>
QFuture<T> run(void (Class::*fn)(QFutureInterface<T> &), Object *object)
{
    using Call = StoredInterfaceMemberFunctionCall0<T, void (Class::*)(QFutureInterface<T> &), Class>;
    return (new Call(fn, object))->start();
}

} // namespace QtConcurrent
