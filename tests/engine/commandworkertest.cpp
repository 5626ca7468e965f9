#include "engine/childprocesswait.h"
#include "engine/commandworker.h"
#include "tests/support/standinprogram.h"
#include "tests/support/testregistry.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <csignal>
#include <cerrno>

class CommandWorkerTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    static int runToEnd(CommandWorker &worker)
    {
        QSignalSpy spy(&worker, &CommandWorker::commandWorkerFinished);
        // The worker lives on the caller's stack, so the pool must not delete it.
        worker.setAutoDelete(false);
        QThreadPool::globalInstance()->start(&worker);
        // The pool thread may report before a wait on the spy would start: poll the count.
        if (!QTest::qWaitFor([&spy] { return spy.count() > 0; }, 20000))
            return -1;
        // The signal can arrive while run() is still returning. Waiting here keeps the worker
        // alive until the pool has let go of it, and makes the count checked next final.
        QThreadPool::globalInstance()->waitForDone();
        if (spy.count() != 1)
            return -1;
        return spy.at(0).at(0).toInt();
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        setChildProcessWaitMs(10000);
    }

    void cleanup()
    {
        setChildProcessWaitMs(30000);
    }

    void emptyListSucceeds()
    {
        CommandWorker worker({});
        QCOMPARE(runToEnd(worker), 0);
    }

    void failingMiddleCommandDoesNotStopTheOthers()
    {
        const QString record = dir.filePath(QStringLiteral("calls.txt"));
        StandInProgram ok(dir.filePath(QStringLiteral("tool one")));
        QVERIFY(ok.recordArguments(record).exitWith(0).write());
        StandInProgram bad(dir.filePath(QStringLiteral("bad")));
        QVERIFY(bad.recordArguments(record).writeStderr(QStringLiteral("broken\n")).exitWith(3).write());

        const QString okCommand = QLatin1Char('"') + ok.path() + QLatin1Char('"');
        // The path of the first program holds a space, so it is quoted to stay one word.
        CommandWorker worker({okCommand + QStringLiteral(" first \"two words\""), bad.path() + QStringLiteral(" second"),
                              okCommand + QStringLiteral(" third")});
        // The result is 1, not the exit code 3 of the failing program.
        QCOMPARE(runToEnd(worker), 1);
        QCOMPARE(StandInProgram::readCalls(record),
                 (QList<QStringList>{{"first", "two words"}, {"second"}, {"third"}}));
    }

    void textIsNotGivenToAShell()
    {
        const QString record = dir.filePath(QStringLiteral("shell.txt"));
        StandInProgram prog(dir.filePath(QStringLiteral("prog")));
        QVERIFY(prog.recordArguments(record).exitWith(0).write());
        const QString marker = dir.filePath(QStringLiteral("created"));

        CommandWorker worker({prog.path() + QStringLiteral(" $HOME ; touch ") + marker});
        QCOMPARE(runToEnd(worker), 0);
        QCOMPARE(StandInProgram::readCalls(record), (QList<QStringList>{{"$HOME", ";", "touch", marker}}));
        QVERIFY(!QFile::exists(marker));
    }

    void missingProgramOrEmptyTextFails()
    {
        // Two commands fail here and the result is still 1: it is a flag, not a count.
        CommandWorker worker({dir.filePath(QStringLiteral("no-such-program")), QStringLiteral("  ")});
        QCOMPARE(runToEnd(worker), 1);
    }

    void commandPastTheWaitIsKilled()
    {
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        StandInProgram slow(dir.filePath(QStringLiteral("slow")));
        QVERIFY(slow.recordPid(pidFile).sleepSeconds(30).write());
        setChildProcessWaitMs(300);

        QElapsedTimer timer;
        timer.start();
        CommandWorker worker({slow.path()});
        QCOMPARE(runToEnd(worker), 1);
        // The bound lies between the 300 ms limit and the 30 s sleep, so passing it shows the
        // program did not run to its own end.
        QVERIFY(timer.elapsed() < 10000);
        const qint64 pid = StandInProgram::readPid(pidFile);
        QVERIFY(pid > 0);
        // Signal 0 only asks whether the process exists. A killed child that nobody had waited for
        // would still be found, so ESRCH shows it was reaped too.
        QCOMPARE(::kill(pid_t(pid), 0), -1);
        QCOMPARE(errno, ESRCH);
    }
};

AW_TEST_CLASS(CommandWorkerTest)
#include "commandworkertest.moc"
