#include "engine/runlock.h"
#include "tests/support/testregistry.h"

#include <QThread>
#include <QtTest>

#include <cstdio>

// Child-process side of RunLockTest: another run of the program, as far as the run lock goes.
// Takes the lock in the data folder of its environment, says "HELD" and holds it until it is
// killed (at most two minutes). Skipped unless AW_RUNLOCK_HOLD is set.
class RunLockHolder : public QObject
{
    Q_OBJECT

private slots:
    void hold()
    {
        if (!qEnvironmentVariableIsSet("AW_RUNLOCK_HOLD"))
            QSKIP("runs only as a child of RunLockTest");
        QCOMPARE(RunLock::acquire(), RunLock::Taken);
        std::printf("HELD\n");
        std::fflush(stdout);
        for (int i = 0; i < 1200; ++i)
            QThread::msleep(100);
    }
};

AW_TEST_CLASS(RunLockHolder)
#include "runlockholder.moc"
