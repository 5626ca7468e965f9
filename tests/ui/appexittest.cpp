#include "tests/support/testregistry.h"
#include "ui/appexit.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <cstdio>

namespace {

const char *const kChildVariable = "AW_APPEXIT_CHILD";

// Set by the destructor of a static made just before the exit, so the first one the exit
// destroys: the log and the progress queue go the same way, only later.
std::atomic<bool> exitDestructorsRan {false};

struct ExitWitness {
    ~ExitWitness() { exitDestructorsRan.store(true); }
};

// Still busy when the program ends; says whether it finished before the exit-time destructors.
class LateWork : public QRunnable
{
public:
    explicit LateWork(QSemaphore *started) : started(started) {}

    void run() override
    {
        started->release();
        QThread::msleep(200);
        std::printf("work ended %s\n", exitDestructorsRan.load() ? "after the destructors" : "before the exit");
        std::fflush(stdout);
    }

private:
    QSemaphore *started;
};

} // namespace

class AppExitTest : public QObject
{
    Q_OBJECT

private slots:
    // A dialog ends the process while a stopped task still winds down on the pool (its last
    // log lines): the work ends before the singletons it uses are destroyed.
    void poolWorkEndsBeforeExit()
    {
        if (qEnvironmentVariableIsSet(kChildVariable)) {
            static ExitWitness witness;
            QSemaphore started;
            QThreadPool::globalInstance()->start(new LateWork(&started));
            started.acquire();
            appExit(3);
            QFAIL("appExit returned");
        }

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("-class"), QStringLiteral("AppExitTest"), QStringLiteral("poolWorkEndsBeforeExit")});
        QVERIFY(child.waitForFinished(30000));
        const QString output = QString::fromLocal8Bit(child.readAll());
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 3);
        QVERIFY2(output.contains(QLatin1String("work ended before the exit")), qPrintable(output));
    }
};

AW_TEST_CLASS(AppExitTest)
#include "appexittest.moc"
