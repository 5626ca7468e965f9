/*
 * Tests how the logbook manager slows its callers when the queue grows, and how many released
 * records it keeps for reuse. The queue tests hold the writer inside one line, so that logged
 * records stay queued and can be counted exactly. The draw and the sleep are replaced by fixedDraw
 * and recordSleep, which work on the file-level variables nextDraw, sleeps and drainOnDraw. These
 * outlive a test, so the queue tests set them before the call they examine.
 */
#include "tests/log/logtestsupport.h"
#include "tests/support/testregistry.h"

#include <QtTest>
#include <vector>

// Lets the vector be the type of a test data column, as in longDelaysRereadTheQueue_data.
Q_DECLARE_METATYPE(std::vector<unsigned>)

using namespace vireo::logbook;

namespace {

// The highest draw: it is not below any delay up to 99 ms, so only the full 100 ms would make a
// caller sleep.
int nextDraw = 99;
std::vector<unsigned> sleeps;

// When set, the next draw first lets the held writer go and waits until it has taken the queue.
logtest::ManagerFixture *drainOnDraw = nullptr;

int fixedDraw()
{
    if (logtest::ManagerFixture *f = drainOnDraw) {
        // Cleared first, so that only one draw drains the queue.
        drainOnDraw = nullptr;
        f->sink.letGo();
        // Gives up after about 1000 * 10 ms = 10 s, so a stuck writer cannot hang the run here.
        for (int i = 0; i < 1000 && f->manager.waitingCount() > 0; ++i)
            QTest::qSleep(10);
    }
    return nextDraw;
}

void recordSleep(unsigned ms)
{
    sleeps.push_back(ms);
}

} // namespace

class ThrottleTest : public QObject
{
    Q_OBJECT

private slots:
    void delayForQueueLength_data()
    {
        QTest::addColumn<qulonglong>("queued");
        QTest::addColumn<uint>("delay");
        // The rows fit (queued - 20000) / 200, rounded down and capped at 100: 30200 gives 10200 /
        // 200 = 51, and 39999 still gives 99.
        QTest::newRow("20000") << 20000ull << 0u;
        QTest::newRow("20199") << 20199ull << 0u;
        QTest::newRow("20200") << 20200ull << 1u;
        QTest::newRow("20399") << 20399ull << 1u;
        QTest::newRow("30200") << 30200ull << 51u;
        QTest::newRow("39999") << 39999ull << 99u;
        QTest::newRow("40000") << 40000ull << 100u;
        QTest::newRow("10 million") << 10000000ull << 100u;
    }

    void delayForQueueLength()
    {
        QFETCH(qulonglong, queued);
        QFETCH(uint, delay);
        QCOMPARE(LogbookManager::throttleDelay(queued), delay);
    }

    // With the writer held inside a line, records pile up in the queue; the caller is delayed
    // by ms milliseconds when the draw (0..99) falls below ms.
    void callersAreDelayedWhenTheQueueIsLong()
    {
        logtest::ManagerFixture f;
        f.manager.setFileOutput(0, false);
        f.manager.setThrottleHooks(recordSleep, fixedDraw);
        sleeps.clear();
        nextDraw = 99;
        // The hold is set before the writer starts and awaited before anything is logged;
        // otherwise the writer could take some of the records and the counts below would vary.
        f.sink.holdNextLine();
        QVERIFY(f.manager.startWriter());
        QVERIFY(f.sink.waitUntilHeld());

        for (int i = 0; i < 20199; ++i)
            logtest::logTo(f.manager, LOG_INFO, "t.cpp", i, "[T::t] line %d", i);
        QCOMPARE(f.manager.waitingCount(), std::size_t(20199));
        QVERIFY(sleeps.empty());
        // At 20199 records the delay is 0 ms, and even the lowest draw is not below 0.
        nextDraw = 0;
        QVERIFY(f.manager.acceptsLevel(0, LOG_INFO));
        QVERIFY(sleeps.empty());

        nextDraw = 99;
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 1, "[T::t] line 20199");
        QCOMPARE(f.manager.waitingCount(), std::size_t(20200));
        QVERIFY(sleeps.empty());
        // At 20200 records the delay is 1 ms: a draw of 1 is not below it, a draw of 0 is.
        nextDraw = 1;
        QVERIFY(f.manager.acceptsLevel(0, LOG_INFO));
        QVERIFY(sleeps.empty());
        nextDraw = 0;
        QVERIFY(f.manager.acceptsLevel(0, LOG_INFO));
        QCOMPARE(sleeps, std::vector<unsigned>{1u});

        f.sink.letGo();
        QVERIFY(f.manager.stopWriter());
        // The two extra lines are not logged by this test; the writer was already held in one of
        // them before the loop began.
        QCOMPARE(f.manager.linesWrittenCount(), 20200ull + 2);
        QCOMPARE(f.manager.waitingCount(), std::size_t(0));
    }

    // Above 50 ms the queue length is read again under the queue lock before the caller sleeps:
    // a queue the writer has emptied meanwhile no longer delays it.
    void longDelaysRereadTheQueue_data()
    {
        QTest::addColumn<int>("queued");
        QTest::addColumn<bool>("drained");
        QTest::addColumn<std::vector<unsigned>>("expected");
        QTest::newRow("51 ms, still long") << 30200 << false << std::vector<unsigned>{51u};
        QTest::newRow("100 ms, still long") << 40000 << false << std::vector<unsigned>{100u};
        QTest::newRow("51 ms, emptied meanwhile") << 30200 << true << std::vector<unsigned>{};
        // 30000 records give exactly 50 ms, which is not above the limit, so the caller sleeps
        // although the queue has been emptied.
        QTest::newRow("50 ms, emptied meanwhile") << 30000 << true << std::vector<unsigned>{50u};
    }

    void longDelaysRereadTheQueue()
    {
        QFETCH(int, queued);
        QFETCH(bool, drained);
        QFETCH(std::vector<unsigned>, expected);
        logtest::ManagerFixture f;
        f.manager.setFileOutput(0, false);
        f.manager.setThrottleHooks(recordSleep, fixedDraw);
        nextDraw = 99;
        f.sink.holdNextLine();
        QVERIFY(f.manager.startWriter());
        QVERIFY(f.sink.waitUntilHeld());
        for (int i = 0; i < queued; ++i)
            logtest::logTo(f.manager, LOG_INFO, "t.cpp", i, "[T::t] line %d", i);
        QCOMPARE(f.manager.waitingCount(), std::size_t(queued));
        // Cleared after the filling, so that only the sleep of the acceptsLevel call below is
        // compared.
        sleeps.clear();

        nextDraw = 0;
        // Armed only now, because a draw made while the queue was being filled would have released
        // the writer too early.
        if (drained)
            drainOnDraw = &f;
        QVERIFY(f.manager.acceptsLevel(0, LOG_INFO));
        // Disarmed in case no draw took place: f is local, and the pointer must not outlive it.
        drainOnDraw = nullptr;
        QCOMPARE(sleeps, expected);
        f.sink.letGo();
        QVERIFY(f.manager.stopWriter());
    }

    void poolKeepsAtMost200Records()
    {
        LogbookManager manager;
        std::vector<LogLine *> lines;
        for (int i = 0; i < 201; ++i)
            lines.push_back(manager.allocLine(0, LOG_INFO));
        // Records still in use do not count as pooled.
        QCOMPARE(manager.pooledCount(), std::size_t(0));
        for (LogLine *line : lines)
            manager.releaseLine(line);
        QCOMPARE(manager.pooledCount(), std::size_t(200));

        // Reused last in, first out; the 201st record was freed, so the next allocation is new.
        QCOMPARE(manager.allocLine(0, LOG_INFO), lines[199]);
        manager.releaseLine(lines[199]);
        QCOMPARE(manager.pooledCount(), std::size_t(200));
    }
};

AW_TEST_CLASS(ThrottleTest)
#include "throttletest.moc"
