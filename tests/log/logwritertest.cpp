/*
 * Runs the real writer into a temporary folder and checks which file each line lands in, which
 * files are removed, and what the counters say. A test usually changes settings, starts the
 * writer, logs through logTo and stops the writer, which drains the queue, before it reads the
 * files. Starting puts two lines of the writer's own ahead of the test's lines, so many expected
 * counts are the logged lines plus 2. File names follow the fake clock, and some tests wait for
 * linesWrittenCount before they move it.
 */
#include "tests/log/logtestsupport.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <thread>
#include <vector>

using namespace vireo::logbook;
using logtest::ManagerFixture;

namespace {

// Written lines end in CRLF, so filler bytes without it count as no line.
int countLines(const QByteArray &content)
{
    return content.count("\r\n");
}

} // namespace

class LogWriterTest : public QObject
{
    Q_OBJECT

private slots:
    void appendsToTheFileOfTheDay()
    {
        ManagerFixture f;
        QVERIFY(TestFiles::write(f.folder() + "20210305_000.log", "earlier run\r\n"));
        QVERIFY(f.manager.startWriter());
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 1, "[T::t] appended");
        QVERIFY(f.manager.stopWriter());
        const QByteArray content = logtest::readFile(f.folder() + "20210305_000.log");
        QVERIFY(content.startsWith("earlier run\r\n"));
        QVERIFY(content.endsWith("[T::t] appended t.cpp:1\r\n"));
        // One line from the earlier run, two start lines and the appended one.
        QCOMPARE(countLines(content), 4);
        QCOMPARE(QDir(f.folder()).entryList(QDir::Files), QStringList{"20210305_000.log"});
    }

    void newDayStartsANewFile()
    {
        ManagerFixture f;
        logtest::fakeNowMs = logtest::localMs(2021, 3, 5, 23, 59, 59, 999);
        QVERIFY(f.manager.startWriter());
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 1, "[T::t] late");
        // Two start lines and the late one; the clock moves only after they are written.
        QTRY_COMPARE(f.manager.linesWrittenCount(), 3ull);
        logtest::fakeNowMs = logtest::localMs(2021, 3, 6, 0, 0, 0, 0);
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 2, "[T::t] early");
        QVERIFY(f.manager.stopWriter());
        QVERIFY(logtest::readFile(f.folder() + "20210305_000.log").endsWith("late t.cpp:1\r\n"));
        const QByteArray next = logtest::readFile(f.folder() + "20210306_000.log");
        QVERIFY(next.startsWith("2021-03-06 00:00:00.000 "));
        // The start lines are not repeated in the file of the new day.
        QCOMPARE(countLines(next), 1);
    }

    // The size is checked before a line is written: a file ends a little above the limit, and
    // a file of an earlier run counts with the bytes it already has.
    void rollsOverPastTheSizeLimit()
    {
        ManagerFixture f;
        const int limit = 1024 * 1024;
        // 100 bytes below the limit, so the first lines of this run take the file past it. 300
        // messages of 4000 bytes make at least 1,200,000, more than the 1,048,576 at which the
        // second file is full, so a third is needed.
        QVERIFY(TestFiles::write(f.folder() + "20210305_000.log", QByteArray(limit - 100, '.')));
        f.manager.setFileSizeLimit(0, 1);
        QVERIFY(f.manager.startWriter());
        const QByteArray message(4000, 'x');
        for (int i = 0; i < 300; ++i)
            logtest::logTo(f.manager, LOG_INFO, "t.cpp", i, "%s", message.constData());
        QVERIFY(f.manager.stopWriter());

        const QStringList files = QDir(f.folder()).entryList(QDir::Files);
        QCOMPARE(files, (QStringList{"20210305_000.log", "20210305_001.log", "20210305_002.log"}));
        const qint64 first = QFileInfo(f.folder() + files[0]).size();
        const qint64 second = QFileInfo(f.folder() + files[1]).size();
        // A file overshoots by less than one line, a little over 4000 bytes, so 8192 leaves room.
        QVERIFY(first > limit && first < limit + 8192);
        QVERIFY(second > limit && second < limit + 8192);
        qint64 total = 0;
        for (const QString &file : files)
            total += QFileInfo(f.folder() + file).size();
        // The counter covers the bytes of this run, so the filler is taken off the total.
        QCOMPARE(quint64(total - (limit - 100)), f.manager.bytesWrittenCount());
    }

    // Which file each line goes to: the day ends at the next local midnight (days of 23 and 25
    // hours), the number goes back to 000 on a new day, and size limits beyond 4 GB hold. The
    // first file of the first day is filled with `prefill` bytes beforehand.
    void fileOfEachLine_data()
    {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<uint>("limitMb");
        QTest::addColumn<int>("prefill");
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<QStringList>("files");
        const QStringList threeLines{"2021-03-05 09:00:00", "2021-03-05 09:00:01", "2021-03-05 10:00:00"};
        // 4096 MB is 2^32 bytes and 8192 MB is 2^33; cut to 32 bits, both would be 0 and the file
        // would roll over early. Two start lines and three logged ones in a single file give 5.
        QTest::newRow("4096 MB limit") << QByteArray("UTC") << 4096u << 0 << threeLines
                                       << QStringList{"20210305_000.log 5"};
        QTest::newRow("8192 MB limit") << QByteArray("UTC") << 8192u << 0 << threeLines
                                       << QStringList{"20210305_000.log 5"};
        QTest::newRow("no limit") << QByteArray("UTC") << 0u << 0 << threeLines
                                  << QStringList{"20210305_000.log 5"};
        // The filler is one byte over 1 MB. The first start line opens 000 and is still written
        // there; the check before the second sends it and the first logged line to 001, hence 2.
        QTest::newRow("new day starts at 000")
            << QByteArray("UTC") << 1u << (1 << 20) + 1 << QStringList{"2021-03-05 09:00:00", "2021-03-06 08:00:00"}
            << QStringList{"20210305_000.log 1", "20210305_001.log 2", "20210306_000.log 1"};
        // Midnight plus 24 hours is 01:00 on the 29th here, so a fixed day length would put the
        // 00:30 line in the file of the 28th.
        QTest::newRow("23-hour day") << QByteArray("Europe/Berlin") << 100u << 0
                                     << QStringList{"2021-03-28 10:00:00", "2021-03-29 00:30:00"}
                                     << QStringList{"20210328_000.log 3", "20210329_000.log 1"};
        // Midnight plus 24 hours is 23:00 on the 31st here, so a fixed day length would end the
        // day before the 23:30 line. 000 gets one start line; 001 gets the other and both logged
        // lines.
        QTest::newRow("25-hour day") << QByteArray("Europe/Berlin") << 1u << (1 << 20) + 1
                                     << QStringList{"2021-10-31 10:00:00", "2021-10-31 23:30:00"}
                                     << QStringList{"20211031_000.log 1", "20211031_001.log 3"};
    }

    void fileOfEachLine()
    {
        QFETCH(QByteArray, tz);
        QFETCH(uint, limitMb);
        QFETCH(int, prefill);
        QFETCH(QStringList, times);
        QFETCH(QStringList, files);
        // Set before the first msOf, since localMs depends on the local zone through mktime, and
        // restored only after the fixture below has stopped its writer.
        logtest::TimeZoneScope zone(tz.constData());
        auto msOf = [](const QString &text) {
            const QDateTime t = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
            return logtest::localMs(t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
                                    t.time().minute(), t.time().second());
        };
        ManagerFixture f;
        if (prefill > 0) {
            const QString first = QDateTime::fromString(times.first(), "yyyy-MM-dd HH:mm:ss").toString("yyyyMMdd");
            QVERIFY(TestFiles::write(f.folder() + first + "_000.log", QByteArray(prefill, '.')));
        }
        f.manager.setFileSizeLimit(0, limitMb);
        logtest::fakeNowMs = msOf(times.first()); // the start lines
        QVERIFY(f.manager.startWriter());
        for (int i = 0; i < times.size(); ++i) {
            // The clock moves on without waiting for the writer, so a line has to be filed by the
            // time it was logged, not the time it is written.
            logtest::fakeNowMs = msOf(times[i]);
            logtest::logTo(f.manager, LOG_INFO, "t.cpp", i, "[T::t] line %d", i);
        }
        QVERIFY(f.manager.stopWriter());

        QStringList found;
        // Sorted by name and put in the form the rows use, such as "20210305_000.log 5".
        for (const QString &file : QDir(f.folder()).entryList(QDir::Files, QDir::Name))
            found << file + ' ' + QString::number(countLines(logtest::readFile(f.folder() + file)));
        QCOMPARE(found, files);
    }

    void monthFolders()
    {
        ManagerFixture f;
        // These nested folders do not exist yet, so the whole chain has to be created along with
        // the month folder.
        const QString root = f.dir.path() + "/a/b/c";
        f.manager.setLogFolder(0, root.toLocal8Bit().constData());
        f.manager.setMonthFolders(0, true);
        QVERIFY(f.manager.startWriter());
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 1, "[T::t] march");
        QTRY_COMPARE(f.manager.linesWrittenCount(), 3ull);
        logtest::fakeNowMs = logtest::localMs(2021, 4, 1, 8, 0, 0);
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 2, "[T::t] april");
        QVERIFY(f.manager.stopWriter());
        QVERIFY(logtest::readFile(root + "/2021_03/20210305_000.log").endsWith("march t.cpp:1\r\n"));
        QVERIFY(logtest::readFile(root + "/2021_04/20210401_000.log").endsWith("april t.cpp:2\r\n"));
        QCOMPARE(QDir(root).entryList(QDir::Files), QStringList());
    }

    // Files of this run older than the keep time are removed, but only once eight have been
    // opened; the file being opened is never removed, nor files of earlier runs.
    void keepTimeRemovesOldFiles()
    {
        ManagerFixture f;
        QVERIFY(TestFiles::write(f.folder() + "20210220_000.log", "earlier run\r\n"));
        f.manager.setKeepTime(0, 100);
        logtest::fakeNowMs = logtest::localMs(2021, 3, 1, 12, 0, 0);
        QVERIFY(f.manager.startWriter());
        QTRY_COMPARE(f.manager.linesWrittenCount(), 2ull);
        auto dayFile = [&](int day) { return f.folder() + QString::asprintf("202103%02d_000.log", day); };
        for (int day = 2; day <= 8; ++day) {
            logtest::fakeNowMs = logtest::localMs(2021, 3, day, 12, 0, 0);
            logtest::logTo(f.manager, LOG_INFO, "t.cpp", day, "[T::t] day %d", day);
            // Day 1 holds the two start lines and each later day adds one, so day 8 gives 9.
            // Waiting here makes sure that the file of each day is opened before the clock moves
            // on.
            QTRY_COMPARE(f.manager.linesWrittenCount(), 2ull + day - 1);
        }
        // Eight files opened, each a day older than the next: none removed yet.
        for (int day = 1; day <= 8; ++day)
            QVERIFY2(QFile::exists(dayFile(day)), qPrintable(dayFile(day)));

        // The day-8 file is reopened ten minutes later (a setting change closes it): every older
        // entry goes, and the reopened file itself stays.
        logtest::fakeNowMs = logtest::localMs(2021, 3, 8, 12, 10, 0);
        // The value is the same as before; the call serves to close the file, so that the next
        // line opens one for the ninth time.
        f.manager.setConsoleEcho(0, false);
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 80, "[T::t] day 8 again");
        QTRY_COMPARE(f.manager.linesWrittenCount(), 10ull);
        for (int day = 1; day <= 7; ++day)
            QVERIFY2(!QFile::exists(dayFile(day)), qPrintable(dayFile(day)));
        QVERIFY(logtest::readFile(dayFile(8)).endsWith("day 8 again t.cpp:80\r\n"));

        logtest::fakeNowMs = logtest::localMs(2021, 3, 9, 12, 0, 0);
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 9, "[T::t] day 9");
        QVERIFY(f.manager.stopWriter());
        QVERIFY(QFile::exists(dayFile(8))); // history holds two entries: nothing removed
        QVERIFY(QFile::exists(dayFile(9)));
        QVERIFY(QFile::exists(f.folder() + "20210220_000.log"));
    }

    void unopenableFileTurnsFileOutputOff()
    {
        ManagerFixture f;
        // A plain file where a folder is needed, so logs cannot be created below it.
        QVERIFY(TestFiles::write(f.dir.path() + "/blocker", "a file, not a folder"));
        f.manager.setLogFolder(0, QString(f.dir.path() + "/blocker/logs").toLocal8Bit().constData());
        QVERIFY(f.manager.startWriter());
        logtest::logTo(f.manager, LOG_ERROR, "t.cpp", 1, "[T::t] one");
        logtest::logTo(f.manager, LOG_ERROR, "t.cpp", 2, "[T::t] two");
        QVERIFY(f.manager.stopWriter());
        // The first start line fails to open the file, which switches file output off for the
        // lines after it.
        QVERIFY(!f.manager.logger(0).outfile);
        const QList<QByteArray> lines = f.sink.lines();
        // The failed file does not affect the sink: it gets both start lines and both logged ones.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.last().endsWith("[T::t] two t.cpp:2\r\n"));
        // The line whose file failed to open is not counted as written.
        QCOMPARE(f.manager.linesWrittenCount(), 3ull);
        QCOMPARE(f.manager.linesTakenCount(), 4ull);
    }

    void stopWriterDrainsEverything()
    {
        ManagerFixture f;
        QVERIFY(f.manager.startWriter());
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&f, t] {
                for (int i = 0; i < 5000; ++i)
                    logtest::logTo(f.manager, LOG_INFO, "t.cpp", i, "[T::t] thread %d line %d", t, i);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        // Lines may still be queued at this point. The call returns only when they are written, so
        // the file can be read right after it.
        QVERIFY(f.manager.stopWriter());
        const QByteArray content = logtest::readFile(f.folder() + "20210305_000.log");
        // 4 threads with 5000 lines each, plus the two start lines.
        QCOMPARE(countLines(content), 20002);
        QCOMPARE(f.manager.linesQueuedCount(), 20002ull);
        QCOMPARE(f.manager.linesWrittenCount(), 20002ull);
        QCOMPARE(f.manager.bytesWrittenCount(), quint64(content.size()));
        // Each thread's lines keep their order.
        for (int t = 0; t < 4; ++t) {
            // Starting at -1 makes 0 the first expected number. Each next one must be higher by
            // one, so a lost, doubled or swapped line shows.
            int last = -1;
            const QByteArray tag = "thread " + QByteArray::number(t) + " line ";
            for (int pos = content.indexOf(tag); pos >= 0; pos = content.indexOf(tag, pos + 1)) {
                // Six characters hold the largest number and the blank after it: "4999 t" splits
                // to 4999.
                const int n = content.mid(pos + tag.size(), 6).split(' ').first().toInt();
                QCOMPARE(n, last + 1);
                last = n;
            }
            QCOMPARE(last, 4999);
        }
    }

    void startAndStopOnlyOnce()
    {
        ManagerFixture f;
        // A stop without a running writer and a second start are both refused with false.
        QVERIFY(!f.manager.stopWriter());
        QVERIFY(f.manager.startWriter());
        QVERIFY(!f.manager.startWriter());
        QVERIFY(f.manager.stopWriter());
        QVERIFY(!f.manager.stopWriter());
        // Stopping closed logger 0; once enabled again the writer starts afresh.
        QVERIFY(!f.manager.loggerEnabled(0));
        QVERIFY(f.manager.setLoggerEnabled(0, true));
        QVERIFY(f.manager.startWriter());
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 1, "[T::t] second run");
        QVERIFY(f.manager.stopWriter());
        QVERIFY(logtest::readFile(f.folder() + "20210305_000.log").endsWith("second run t.cpp:1\r\n"));
    }
};

AW_TEST_CLASS(LogWriterTest)
#include "logwritertest.moc"
