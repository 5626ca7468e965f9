/*
 * Compares platform::currentThreadId with the id the kernel gives through gettid, on the test's
 * own thread and on a second one.
 */
#include "platform/thread.h"
#include "tests/support/testregistry.h"

#include <QtTest>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

class ThreadIdTest : public QObject
{
    Q_OBJECT

private slots:
    void kernelThreadIds()
    {
        QCOMPARE(platform::currentThreadId(), std::uint32_t(::syscall(SYS_gettid)));
        QCOMPARE(platform::currentThreadId(), platform::currentThreadId());
        std::uint32_t other = 0;
        std::uint32_t otherKernel = 0;
        std::thread([&] {
            other = platform::currentThreadId();
            otherKernel = std::uint32_t(::syscall(SYS_gettid));
        }).join();
        // Compared after join(), when both values have been written, and on the test's thread,
        // where a failed QCOMPARE can return from the test.
        QCOMPARE(other, otherKernel);
        QVERIFY(other != platform::currentThreadId());
    }
};

AW_TEST_CLASS(ThreadIdTest)
#include "threadtest.moc"
