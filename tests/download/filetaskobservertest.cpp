/*
 * Feeds an observer of a file transfer with byte counts, speed samples and hand-made timer events,
 * then compares its status text, percentage and digest with fixed values. A sample goes into the
 * running period and a timer event closes it, so a speed shows up once a period has been closed.
 * The table-driven tests pair a _data() slot, which fills the rows, with the slot of the same
 * name, which runs once per row. The function that formats byte sizes is checked on its own.
 */
#include "download/filetaskobserver.h"
#include "download/formatbytesize.h"
#include "tests/support/testregistry.h"

#include <QCoreApplication>
#include <QTimerEvent>
#include <QtTest>

namespace {

// Closes one 100 ms sampling period without waiting for the real timer.
void closePeriod(Payload::FileTaskObserver &observer)
{
    // sendEvent() delivers synchronously, so the period is closed when this returns. The id 0
    // belongs to no running timer, since startTimer() hands out non-zero ids.
    QTimerEvent event(0);
    QCoreApplication::sendEvent(&observer, &event);
}

// One period carrying bytesPerSecond / 10 bytes gives a speed of bytesPerSecond.
void setSpeed(Payload::FileTaskObserver &observer, qint64 bytesPerSecond)
{
    // The division drops a remainder, so a speed that is not a multiple of 10 would come out
    // lower; 358400 becomes a sample of 35840 bytes.
    observer.addSpeedSample(bytesPerSecond / 10);
    closePeriod(observer);
}

} // namespace

class FileTaskObserverTest : public QObject
{
    Q_OBJECT

private slots:
    void statusText_data()
    {
        // QTest checks each value against its column's type, hence the qint64() casts in the rows:
        // a plain 0 is an int and would abort the run.
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("speed");
        QTest::addColumn<QString>("text");

        QTest::newRow("no size, nothing received")
            << qint64(0) << qint64(0) << qint64(0)
            << "(0.00 bytes/sec) - unknown time remaining.";
        QTest::newRow("no size, received only")
            << qint64(-1) << qint64(2048) << qint64(0)
            << "2.00 KB received. (0.00 bytes/sec) - unknown time remaining.";
        // 3460301 bytes are left, and at 358400 a second that is 9.65 s, shown as 9.
        QTest::newRow("same unit")
            << qint64(4718592) << qint64(1258291) << qint64(358400)
            << "1.20 of 4.50 MB (350.00 KB/sec) - 9 second(s) remaining.";
        QTest::newRow("different units")
            << qint64(1572864) << qint64(524288) << qint64(0)
            << "512.00 KB of 1.50 MB (0.00 bytes/sec) - unknown time remaining.";
        QTest::newRow("one hour")
            << qint64(36864000) << qint64(0) << qint64(10240)
            << "0.00 bytes of 35.16 MB (10.00 KB/sec) - 1 hour(s), 1 second(s) remaining.";
        QTest::newRow("90 seconds")
            << qint64(921600) << qint64(0) << qint64(10240)
            << "0.00 bytes of 900.00 KB (10.00 KB/sec) - 1 minute(s) remaining.";
        // 922214400 / 10240 is 90060 s, that is 86400 + 3600 + 60.
        QTest::newRow("days, hours and minutes")
            << qint64(922214400) << qint64(0) << qint64(10240)
            << "0.00 bytes of 879.49 MB (10.00 KB/sec) - 1 day(s), 1 hour(s), 1 minute(s) remaining.";
        QTest::newRow("nothing left")
            << qint64(1024) << qint64(1024) << qint64(10240)
            << "1.00 of 1.00 KB (10.00 KB/sec) - 1 second(s) remaining.";
        QTest::newRow("more than announced")
            << qint64(1000) << qint64(31000) << qint64(10240)
            << "30.27 KB of 1000.00 bytes (10.00 KB/sec) -  remaining.";
    }

    void statusText()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, received);
        QFETCH(qint64, speed);
        QFETCH(QString, text);

        Payload::FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.setTotalBytes(total);
        observer.countBytes(received);
        // countBytes() does not feed the speed: the row with 2048 bytes received and a sample of 0
        // expects 0.00 bytes/sec.
        setSpeed(observer, speed);
        QCOMPARE(observer.statusText(), text);
    }

    void percentDone_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<int>("percent");

        QTest::newRow("1 of 3") << qint64(3) << qint64(1) << 33;
        QTest::newRow("3 of 3") << qint64(3) << qint64(3) << 100;
        QTest::newRow("more than announced") << qint64(3) << qint64(4) << 0;
        QTest::newRow("no size") << qint64(-1) << qint64(500) << 0;
        QTest::newRow("nothing yet") << qint64(1) << qint64(0) << 0;
        // 2^39 of 2^40 bytes: neither count fits 32 bits, so the arithmetic has to stay in 64
        // bits.
        QTest::newRow("past 32 bits") << (qint64(1) << 40) << (qint64(1) << 39) << 50;
    }

    void percentDone()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, received);
        QFETCH(int, percent);

        Payload::FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.setTotalBytes(total);
        observer.countBytes(received);
        QCOMPARE(observer.percentDone(), percent);
    }

    void speedIsTheMeanOfTheLastFiveSeconds()
    {
        Payload::FileTaskObserver observer(QCryptographicHash::Sha1);
        for (int i = 0; i < 50; ++i) {
            // 100 bytes in 100 ms are 1000 bytes/sec, and 50 such periods fill the five seconds.
            observer.addSpeedSample(100);
            closePeriod(observer);
        }
        QVERIFY(observer.statusText().startsWith("(1000.00 bytes/sec)"));

        // Silence: the old samples leave the ring one by one.
        for (int i = 0; i < 25; ++i)
            closePeriod(observer);
        // 25 periods of 100 bytes and 25 of 0 make 2500 bytes in five seconds.
        QVERIFY(observer.statusText().startsWith("(500.00 bytes/sec)"));
        for (int i = 0; i < 25; ++i)
            closePeriod(observer);
        QVERIFY(observer.statusText().startsWith("(0.00 bytes/sec)"));
    }

    void speedOfAYoungTransferUsesTheClosedPeriodsOnly()
    {
        Payload::FileTaskObserver observer(QCryptographicHash::Sha1);
        observer.addSpeedSample(300);
        closePeriod(observer);
        // 300 bytes in the single closed period are 3000 bytes/sec, or 2.93 KB/sec; divided by the
        // full five seconds they would be 60.
        QVERIFY(observer.statusText().startsWith("(2.93 KB/sec)"));
        closePeriod(observer); // mean of 300 and 0
        QVERIFY(observer.statusText().startsWith("(1.46 KB/sec)"));
    }

    void digestIsRawSha1()
    {
        Payload::FileTaskObserver observer(QCryptographicHash::Sha1);
        // Two pieces must hash like "abc" in one go; the result is the 20 raw bytes, not hex text.
        observer.hashData("ab", 2);
        observer.hashData("c", 1);
        QCOMPARE(observer.digest(), QByteArray::fromHex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    }

    void formatByteSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("0") << qint64(0) << "0.00 bytes";
        QTest::newRow("500") << qint64(500) << "500.00 bytes";
        QTest::newRow("1024") << qint64(1024) << "1.00 KB";
        QTest::newRow("1536") << qint64(1536) << "1.50 KB";
        // 1023.999 KB: the unit is picked before rounding, so two decimals turn it into 1024.00 KB
        // instead of 1.00 MB.
        QTest::newRow("just under a step") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("negative") << qint64(-5000) << "-5000.00 bytes";
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "8.00 EB";
    }

    void formatByteSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Payload::formatByteSize(bytes, 2), text);
    }
};

AW_TEST_CLASS(FileTaskObserverTest)

#include "filetaskobservertest.moc"
