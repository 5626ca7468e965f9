/*
 * Drives the queue with real threads, one producer per lane and the test's own thread as the
 * consumer. What an event must hold follows from its lane and item number alone, so the consumer
 * works out the expected value and shares nothing with the producers but the queue. The second
 * test leaves both sides without a partner, so that only a cancel can end their waits. Results are
 * compared after the threads are joined, because a failed check returns from the function at once.
 */
#include "archive/itemeventqueue.h"
#include "tests/support/testregistry.h"

#include <QtTest>

#include <thread>
#include <vector>

using Archive7z::ItemEvent;
using Archive7z::ItemEventQueue;

class ItemEventQueueTest : public QObject
{
    Q_OBJECT

private slots:
    // Producers on several lanes, a queue far smaller than what passes through it, items of
    // many sizes: the consumer gets every lane's items whole and in order, and nobody waits
    // for a wake-up that never comes (the test would hang).
    void carriesEveryLaneInOrder_data()
    {
        QTest::addColumn<int>("lanes");
        QTest::addColumn<int>("capacity");
        QTest::newRow("one lane, tight") << 1 << 2048;
        QTest::newRow("three lanes, tight") << 3 << 2048;
        QTest::newRow("eight lanes, roomy") << 8 << (1 << 20);
    }

    void carriesEveryLaneInOrder()
    {
        QFETCH(int, lanes);
        QFETCH(int, capacity);
        constexpr int Items = 3000;
        ItemEventQueue queue(lanes, capacity);
        std::vector<std::thread> producers;
        for (int lane = 0; lane < lanes; ++lane) {
            producers.emplace_back([&queue, lane] {
                for (int item = 0; item < Items; ++item) {
                    ItemEvent start;
                    start.kind = ItemEvent::ItemStart;
                    // Numbers are unique across lanes (lane 2, item 5 gives 6005), so an event
                    // delivered on the wrong lane is noticed.
                    start.index = quint32(lane * Items + item);
                    queue.push(lane, std::move(start));
                    // Items have 0 to 3 blocks of 100 to 799 bytes: item 703 has three blocks of
                    // 103 bytes, and item 704 has none, its end following its start directly.
                    for (int block = 0; block < item % 4; ++block) {
                        ItemEvent data;
                        data.kind = ItemEvent::Data;
                        data.offset = block;
                        data.bytes.assign(size_t(100 + item % 700), char(item));
                        queue.push(lane, std::move(data));
                    }
                    ItemEvent end;
                    end.kind = ItemEvent::ItemEnd;
                    queue.push(lane, std::move(end));
                }
                // The last push of a lane is a default-made event. The consumer has no branch for
                // it, so the test relies on nextLane not offering the lane again because of it.
                queue.push(lane, ItemEvent());
            });
        }

        // The item due next on each lane. Lanes may be served in any order; only the order within
        // a lane is fixed.
        std::vector<int> next(size_t(lanes), 0);
        int items = 0;
        bool ok = true;
        // ok is tested first, so that after a mismatch nextLane is not called again. Once a lane
        // is chosen, the inner loop stays on it up to the item's end.
        for (int lane; ok && (lane = queue.nextLane()) >= 0;) {
            const ItemEvent start = queue.pop(lane);
            const int expected = lane * Items + next[size_t(lane)];
            ok = start.kind == ItemEvent::ItemStart && int(start.index) == expected;
            const int item = next[size_t(lane)]++;
            for (int block = 0; ok; ++block) {
                const ItemEvent event = queue.pop(lane);
                if (event.kind == ItemEvent::ItemEnd) {
                    // The end must come right after the last block: for item 6 that is when block
                    // has reached 2.
                    ok = block == item % 4;
                    break;
                }
                ok = event.kind == ItemEvent::Data && event.offset == block
                    && event.bytes == std::vector<char>(size_t(100 + item % 700), char(item));
            }
            ++items;
        }
        // After a mismatch producers may still be blocked on full lanes, and joining them without
        // this cancel would hang.
        queue.cancel();
        for (std::thread &producer : producers)
            producer.join();
        QVERIFY(ok);
        QCOMPARE(items, lanes * Items);
    }

    // Cancelling wakes both sides: a producer blocked on a full lane and a consumer waiting.
    void cancelWakesBothSides()
    {
        ItemEventQueue queue(2, 256);
        std::thread producer([&queue] {
            for (int i = 0; i < 100; ++i) {
                ItemEvent data;
                data.kind = ItemEvent::Data;
                data.bytes.assign(200, 'x');
                if (!queue.push(0, std::move(data)))
                    return;
            }
        });
        std::thread canceller([&queue] {
            // Gives the producer time to fill lane 0 and the consumer time to start waiting, so
            // that the cancel finds both blocked.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            queue.cancel("stopped");
        });
        const ItemEvent event = queue.pop(1); // lane 1 never gets anything
        canceller.join();
        producer.join();
        QCOMPARE(int(event.kind), int(ItemEvent::ArchiveError));
        QCOMPARE(event.text, QString("stopped"));
    }
};

AW_TEST_CLASS(ItemEventQueueTest)
#include "itemeventqueuetest.moc"
