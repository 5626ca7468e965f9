/*
 * Checks how the text of a log line is built: LineWriter appends characters, text and numbers to a
 * bounded buffer, and writeLineHead puts time, thread id and level at the front of a record. The
 * writer tests use small rooms to show what is kept when space runs out. The head tests go through
 * headAt, which fills a record and returns its text. The local date is cached per thread, so the
 * time zone rows each use a new thread, while the midnight test stays on one thread to exercise
 * that cache.
 */
#include "tests/log/logtestsupport.h"
#include "tests/support/testregistry.h"
#include "tools/log/linehead.h"
#include "tools/log/linewriter.h"

#include <QtTest>
#include <memory>
#include <thread>

using vireo::logbook::LineWriter;
using vireo::logbook::LogLine;

class LineWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void charsKeepRoomForNul()
    {
        char buffer[3];
        // The end pointer is one past the buffer. appendChar leaves the last byte free, so three
        // bytes take two characters and the third is dropped.
        LineWriter writer(buffer, buffer + sizeof(buffer));
        writer.appendChar('a').appendChar('b').appendChar('c');
        QCOMPARE(writer.written(), std::size_t(2));
        QCOMPARE(QByteArray(buffer, 2), QByteArray("ab"));
    }

    void bytesAreCutToRoom()
    {
        char buffer[5];
        LineWriter writer(buffer, buffer + sizeof(buffer));
        // Unlike appendChar, appendText may use the last byte too: five of seven bytes fit, and
        // the x then finds no room.
        writer.appendText("abcdefg").appendChar('x');
        QCOMPARE(QByteArray(buffer, int(writer.written())), QByteArray("abcde"));
    }

    void numbers_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("room");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("padded") << qint64(7) << 4 << 100 << QByteArray("0007");
        // The width is a minimum filled with zeros; a longer number is not cut to it.
        QTest::newRow("longer than width") << qint64(123456) << 4 << 100 << QByteArray("123456");
        QTest::newRow("width 0") << qint64(93) << 0 << 100 << QByteArray("93");
        QTest::newRow("zero") << qint64(0) << 0 << 100 << QByteArray("0");
        QTest::newRow("three digits") << qint64(45) << 3 << 100 << QByteArray("045");
        // The sign does not count towards the width: 42 is padded to three digits and the minus
        // goes in front.
        QTest::newRow("negative") << qint64(-42) << 3 << 100 << QByteArray("-042");
        QTest::newRow("large") << qint64(9223372036854775807LL) << 0 << 100 << QByteArray("9223372036854775807");
        QTest::newRow("65 bytes of room") << qint64(1932) << 0 << 65 << QByteArray("1932");
        // Four digits would fit in 64 bytes, yet nothing is written. The check is on a fixed
        // margin, not on the digits needed, and the number is left out as a whole instead of being
        // cut.
        QTest::newRow("64 bytes of room") << qint64(1932) << 0 << 64 << QByteArray("");
    }

    void numbers()
    {
        QFETCH(qint64, value);
        QFETCH(int, width);
        QFETCH(int, room);
        QFETCH(QByteArray, expected);
        // The room column sets an end inside this buffer, so a new row must not ask for more than
        // 128.
        char buffer[128];
        LineWriter writer(buffer, buffer + room);
        writer.appendNumber(value, width);
        QCOMPARE(QByteArray(buffer, int(writer.written())), expected);
    }

    void head_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<uint>("threadId");
        QTest::addColumn<QByteArray>("expected");
        // Ids are padded to four digits and longer ones stay whole: 412 gives [0412], 13920 gives
        // [13920]. Levels 0 to 6 appear once each, and the head ends with the space that separates
        // it from the message.
        QTest::newRow("error") << 4 << 412u << QByteArray("2021-03-05 09:07:02.045 [0412] LOG_ERROR ");
        QTest::newRow("info, long id") << 2 << 13920u << QByteArray("2021-03-05 09:07:02.045 [13920] LOG_INFO ");
        QTest::newRow("warn, id 7") << 3 << 7u << QByteArray("2021-03-05 09:07:02.045 [0007] LOG_WARN ");
        QTest::newRow("trace, id 123456") << 0 << 123456u << QByteArray("2021-03-05 09:07:02.045 [123456] LOG_TRACE ");
        QTest::newRow("debug") << 1 << 1u << QByteArray("2021-03-05 09:07:02.045 [0001] LOG_DEBUG ");
        QTest::newRow("alarm") << 5 << 99999u << QByteArray("2021-03-05 09:07:02.045 [99999] LOG_ALARM ");
        QTest::newRow("fatal") << 6 << 0u << QByteArray("2021-03-05 09:07:02.045 [0000] LOG_FATAL ");
    }

    void head()
    {
        QFETCH(int, level);
        QFETCH(uint, threadId);
        QFETCH(QByteArray, expected);
        // Built from local time, so the expected text does not depend on the zone of the machine.
        // The division drops the 45 milliseconds, which are passed separately.
        const std::int64_t ms = logtest::localMs(2021, 3, 5, 9, 7, 2, 45);
        QByteArray head = headAt(ms / 1000, 45, threadId, level);
        QCOMPARE(head, expected);
    }

    // Heads across local midnight and daylight-saving switches (each row in a fresh thread, so
    // no cached local date carries over).
    void localTimes_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<QByteArray>("expected");
        // A POSIX zone rule, where the sign counts westwards, so CET-1 is one hour ahead of UTC.
        // Summer time runs from the last Sunday of March at 02:00, the default hour, to the last
        // Sunday of October at 03:00.
        const QByteArray berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
        auto utc = [](int y, int mo, int d, int h, int mi, int s) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
        };
        QTest::newRow("before midnight") << berlin << utc(2021, 3, 5, 22, 59, 59) << QByteArray("2021-03-05 23:59:59");
        QTest::newRow("midnight") << berlin << utc(2021, 3, 5, 23, 0, 0) << QByteArray("2021-03-06 00:00:00");
        // Clocks jump from 02:00 to 03:00 at 01:00 UTC, so 01:30 UTC is already two hours ahead.
        // An offset kept from the start of the day would give 02:30.
        QTest::newRow("summer time starts") << berlin << utc(2021, 3, 28, 1, 30, 0) << QByteArray("2021-03-28 03:30:00");
        QTest::newRow("before summer time") << berlin << utc(2021, 3, 28, 0, 59, 59) << QByteArray("2021-03-28 01:59:59");
        QTest::newRow("summer time ends") << berlin << utc(2021, 10, 31, 2, 30, 0) << QByteArray("2021-10-31 03:30:00");
        // The hour from 02:00 runs twice on this day; 00:30 UTC falls in the first pass, still two
        // hours ahead.
        QTest::newRow("last summer hour") << berlin << utc(2021, 10, 31, 0, 30, 0) << QByteArray("2021-10-31 02:30:00");
        // This local day lasts 25 hours, until 23:00 UTC. Taking its end as midnight plus 24 hours
        // would change the date an hour early.
        QTest::newRow("late on a long day") << berlin << utc(2021, 10, 31, 22, 59, 59) << QByteArray("2021-10-31 23:59:59");
        QTest::newRow("quarter-hour offset") << QByteArray("<+0545>-5:45") << utc(2021, 3, 5, 18, 15, 0)
                                             << QByteArray("2021-03-06 00:00:00");
        // 23:40:27 plus 19:32 is 23:59:59, and the next row is one second later. An offset rounded
        // to minutes would miss this midnight.
        QTest::newRow("odd offset, before midnight") << QByteArray("<+001932>-0:19:32") << utc(2021, 3, 5, 23, 40, 27)
                                                     << QByteArray("2021-03-05 23:59:59");
        QTest::newRow("odd offset, midnight") << QByteArray("<+001932>-0:19:32") << utc(2021, 3, 5, 23, 40, 28)
                                              << QByteArray("2021-03-06 00:00:00");
    }

    void localTimes()
    {
        QFETCH(QByteArray, tz);
        QFETCH(QDateTime, utc);
        QFETCH(QByteArray, expected);
        logtest::TimeZoneScope zone(tz.constData());
        QByteArray head;
        // The join comes before head is read and before the zone scope ends, so the thread runs
        // wholly within the row's zone. Just the date and time to the second are compared below.
        std::thread([&] { head = headAt(utc.toSecsSinceEpoch(), 0, 1, 4); }).join();
        QCOMPARE(head.left(19), expected);
    }

    // One thread's cached date follows its own lines across midnight.
    void dateChangesAtMidnight()
    {
        const std::int64_t before = logtest::localMs(2021, 6, 1, 23, 59, 59, 999);
        const std::int64_t after = before + 1;
        QCOMPARE(headAt(before / 1000, 999, 1, 2).left(23), QByteArray("2021-06-01 23:59:59.999"));
        QCOMPARE(headAt(after / 1000, 0, 1, 2).left(23), QByteArray("2021-06-02 00:00:00.000"));
        // Goes back a day after the cache has moved on to 2 June, so a time before the cached day
        // must be noticed as well as one after it.
        QCOMPARE(headAt(before / 1000, 999, 1, 2).left(23), QByteArray("2021-06-01 23:59:59.999"));
    }

private:
    // Returns the head that writeLineHead leaves in a new record. The QByteArray copies the bytes
    // by their length, so the result outlives the record, which is freed on return.
    static QByteArray headAt(std::int64_t seconds, uint ms, uint threadId, int level)
    {
        auto holder = std::make_unique<LogLine>();
        LogLine &line = *holder;
        line.time = seconds;
        line.milliseconds = ms;
        line.threadId = threadId;
        line.level = level;
        vireo::logbook::writeLineHead(line);
        return QByteArray(line.text, line.length);
    }
};

AW_TEST_CLASS(LineWriterTest)
#include "linewritertest.moc"
