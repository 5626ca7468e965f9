/*
 * Checks the value types that download tasks pass around and the way a task's outcome gets from a
 * pool thread to the thread that waits for it. Items and results are looked up by role, and a
 * write to a copy must not reach the original. Two small tasks take the place of real downloads:
 * one reports a result through its future interface, the other reports or throws an exception, and
 * the returned future brings either back to the test. The tasks live on the test's stack, so a
 * test has to wait for the future before it returns.
 */
#include "download/abstracttask.h"
#include "download/authenticationrequiredexception.h"
#include "download/downloadfiletask.h"
#include "download/filetaskitem.h"
#include "download/filetaskresult.h"
#include "download/storedinterfacememberfunctioncall0.h"
#include "download/taskexception.h"
#include "tests/support/testregistry.h"

#include <QFutureWatcher>
#include <QThread>
#include <QtTest>
#include <stdexcept>

namespace {

// A task that fails in a given way on the pool thread.
class FailingTask : public Payload::AbstractTask<void>
{
public:
    enum Mode { ReportAuthentication, ThrowTaskException, ThrowOther };
    explicit FailingTask(Mode mode) : m_mode(mode) {}

    void execute(QFutureInterface<void> &futureInterface) override
    {
        // Written on the pool thread and read by the test once waitForFinished() has ended, so the
        // two accesses do not overlap.
        thread = QThread::currentThread();
        switch (m_mode) {
        case ReportAuthentication: {
            Payload::AuthenticationRequiredException e(Payload::AuthenticationRequiredException::Proxy,
                                                       "Proxy requires authentication.");
            e.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "proxy.test", 3128));
            e.setTaskItem(Payload::FileTaskItem("http://a.test/f", "/tmp/f"));
            futureInterface.reportException(e);
            // The first exception cancels the future, and QFutureInterface ignores a report on a
            // cancelled future, so the waiter must see the first one and not "second".
            futureInterface.reportException(Payload::TaskException("second"));
            break;
        }
        case ThrowTaskException:
            throw Payload::TaskException("thrown");
        case ThrowOther:
            // Not a QException, so it cannot be carried across threads as it is; the waiter gets a
            // QUnhandledException in its place.
            throw std::runtime_error("stray");
        }
    }

    QThread *thread = nullptr;

private:
    Mode m_mode;
};

class ResultTask : public Payload::AbstractFileTask
{
public:
    using AbstractFileTask::AbstractFileTask;
    void execute(QFutureInterface<Payload::FileTaskResult> &futureInterface) override
    {
        // first() needs at least one item; the test builds the task with one.
        const Payload::FileTaskItem item = taskItems().first();
        futureInterface.reportResult(Payload::FileTaskResult(item.target(), "digest", item, false));
    }
};

} // namespace

class FileTaskRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void itemRoles()
    {
        const Payload::FileTaskItem empty;
        // A role that was not set gives an invalid QVariant, while source() and target() turn the
        // same lack into an empty string.
        QVERIFY(!empty.value(Payload::SourceFile).isValid());
        QVERIFY(empty.source().isEmpty());
        QVERIFY(empty.target().isEmpty());

        const Payload::FileTaskItem item("https://host.test/a.7z", "/tmp/a.7z");
        QCOMPARE(item.source(), QString("https://host.test/a.7z"));
        QCOMPARE(item.target(), QString("/tmp/a.7z"));
        QVERIFY(!item.value(Payload::Checksum).isValid());
    }

    void copiesDetachOnWrite()
    {
        const Payload::FileTaskItem first("http://a.test/x", "/tmp/x");
        Payload::FileTaskItem copy = first;
        // insert() replaces the value of a role already there and adds a missing one; both have to
        // leave the original alone.
        copy.insert(Payload::SourceFile, QString("http://b.test/x"));
        copy.insert(Payload::Checksum, QByteArray("00"));
        QCOMPARE(first.source(), QString("http://a.test/x"));
        QVERIFY(!first.value(Payload::Checksum).isValid());
        QCOMPARE(copy.source(), QString("http://b.test/x"));
    }

    void resultRoles()
    {
        const Payload::FileTaskItem item("http://a.test/x", QString());
        const Payload::FileTaskResult result(QString(), QByteArray(20, '\1'), item, true);
        const QVariant target = result.value(Payload::TargetFile);
        // A null path still counts as a set role: the variant is valid and holds an empty string.
        QVERIFY(target.isValid());
        QCOMPARE(target.toString(), QString());
        QCOMPARE(result.value(Payload::Checksum).toByteArray(), QByteArray(20, '\1'));
        QCOMPARE(result.value(Payload::ChecksumMismatch).toBool(), true);
        QCOMPARE(result.value(Payload::TaskItem).value<Payload::FileTaskItem>().source(),
                 QString("http://a.test/x"));
    }

    void metaTypesRegisteredByTheFirstTask()
    {
        Payload::DownloadFileTask first(Payload::FileTaskItem("http://a.test/x", "/tmp/x"));
        // QMetaType::type() finds a type by its registered name, and declaring a type does not
        // register it; building a task has to do that, without running it.
        const int item = QMetaType::type("Payload::FileTaskItem");
        const int result = QMetaType::type("Payload::FileTaskResult");
        const int exception = QMetaType::type("Payload::TaskException");
        QVERIFY(item != QMetaType::UnknownType);
        QVERIFY(result != QMetaType::UnknownType);
        QVERIFY(exception != QMetaType::UnknownType);
        QVERIFY(QMetaType::type("QAuthenticator") != QMetaType::UnknownType);

        Payload::DownloadFileTask second(Payload::FileTaskItem("http://b.test/x", "/tmp/y"));
        // A second task must leave the ids as they were.
        QCOMPARE(QMetaType::type("Payload::FileTaskItem"), item);
        QCOMPARE(QMetaType::type("Payload::FileTaskResult"), result);
        QCOMPARE(second.taskItems().size(), 1);
        QCOMPARE(second.taskItems().first().source(), QString("http://b.test/x"));
    }

    void resultTravelsThroughTheFuture()
    {
        ResultTask task(Payload::FileTaskItem("http://a.test/x", "/tmp/x"));
        QFuture<Payload::FileTaskResult> future =
            QtConcurrent::run(&ResultTask::execute, &task);
        future.waitForFinished();
        QCOMPARE(future.resultCount(), 1);
        QCOMPARE(future.result().value(Payload::TargetFile).toString(), QString("/tmp/x"));
    }

    void authenticationExceptionRethrownOnTheWaitingThread()
    {
        FailingTask task(FailingTask::ReportAuthentication);
        QFuture<void> future = QtConcurrent::run(&FailingTask::execute, &task);
        // waitForFinished() rethrows what the task reported. The handler names the exact class, so
        // reaching it shows that the exception was not cut down to a base class on the way.
        try {
            future.waitForFinished();
            QFAIL("no exception rethrown");
        } catch (const Payload::AuthenticationRequiredException &e) {
            QCOMPARE(e.message(), QString("Proxy requires authentication."));
            QCOMPARE(e.type(), Payload::AuthenticationRequiredException::Proxy);
            QCOMPARE(e.proxy().hostName(), QString("proxy.test"));
            QCOMPARE(e.proxy().port(), quint16(3128));
            QCOMPARE(e.taskItem().source(), QString("http://a.test/f"));
        }
        QVERIFY(future.isCanceled());
        QVERIFY(future.isFinished());
        QVERIFY(task.thread != QThread::currentThread());
    }

    void exceptionThrownByATaskReachesTheWaiter_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("message");
        // The enum travels as int, a type QTest can store without registration.
        QTest::newRow("task exception") << int(FailingTask::ThrowTaskException) << "thrown";
        QTest::newRow("other exception") << int(FailingTask::ThrowOther) << QString();
    }

    // Nothing escapes into the pool, and the future still finishes.
    void exceptionThrownByATaskReachesTheWaiter()
    {
        QFETCH(int, mode);
        QFETCH(QString, message);
        FailingTask task(static_cast<FailingTask::Mode>(mode));
        QFuture<void> future = QtConcurrent::run(&FailingTask::execute, &task);
        // Differs from both expected messages, so a wait that throws nothing fails the comparison.
        QString caught = "none";
        try {
            future.waitForFinished();
        } catch (const Payload::TaskException &e) {
            caught = e.message();
        } catch (const QUnhandledException &) {
            // QUnhandledException carries no message of its own, so the null string stands for it.
            caught = QString();
        }
        QCOMPARE(caught, message);
        QVERIFY(future.isFinished());
    }
};

AW_TEST_CLASS(FileTaskRecordsTest)

#include "filetaskrecordstest.moc"
