/*
 * Checks the settings calls of LogbookManager, first without a running writer, where a change
 * shows at once in the record, then with one. While the writer runs, a stricter filter or a new
 * folder is queued among the lines and takes effect when the writer reaches it, whereas a looser
 * filter applies on return. The tests for this stop the writer inside its first line through
 * CaptureSink, queue lines and changes, release it, and wait until the taken count meets the
 * queued count.
 */
#include "tests/log/logtestsupport.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QtTest>

using namespace vireo::logbook;

class LoggerSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Logger 0 exists before anything is created, under the key Main. An unknown or null key gives
    // -1.
    void defaults()
    {
        LogbookManager manager;
        const LoggerRecord &main = manager.logger(0);
        QCOMPARE(main.key, std::string("Main"));
        QCOMPARE(main.name, std::string("Main"));
        QCOMPARE(main.path, std::string("./log/"));
        QCOMPARE(int(main.level), 1);
        QVERIFY(main.display && main.outfile && !main.monthdir && main.enable && main.fileline);
        QCOMPARE(main.limitsize, 100u);
        QCOMPARE(main.reserve, std::int64_t(0));
        QCOMPARE(manager.loggerIdForKey("Main"), 0);
        QCOMPARE(manager.loggerIdForKey("Other"), -1);
        QCOMPARE(manager.loggerIdForKey(nullptr), -1);
        QCOMPARE(manager.activeLoggerCount(), 1);
    }

    // A slash is added unless the folder already ends in a slash or a backslash, which lets a file
    // name follow the stored path directly.
    void logFolder_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("no separator") << QByteArray("C:\\data") << QByteArray("C:\\data/");
        QTest::newRow("backslash") << QByteArray("C:\\data\\") << QByteArray("C:\\data\\");
        QTest::newRow("slash") << QByteArray("/var/data/") << QByteArray("/var/data/");
        QTest::newRow("plain") << QByteArray("/var/data") << QByteArray("/var/data/");
    }

    void logFolder()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, stored);
        LogbookManager manager;
        QVERIFY(manager.setLogFolder(0, given.constData()));
        QCOMPARE(QByteArray::fromStdString(manager.logger(0).path), stored);
    }

    void invalidSettingsAreRefused()
    {
        LogbookManager manager;
        QVERIFY(!manager.setLogFolder(0, ""));
        QVERIFY(!manager.setLogFolder(0, nullptr));
        // A new manager has just logger 0, so 1, -1, 3 and 5 below are ids of no logger.
        QVERIFY(!manager.setLogFolder(1, "/tmp"));
        QVERIFY(!manager.setLogFolder(-1, "/tmp"));
        QVERIFY(!manager.renameLogger(0, ""));
        QVERIFY(!manager.renameLogger(0, nullptr));
        QVERIFY(!manager.setMinimumLevel(3, 2));
        QVERIFY(!manager.setLoggerEnabled(1, true));
        // The length has an upper bound: 8192 characters are refused, while 8190 plus the added
        // slash are stored as 8191.
        QVERIFY(!manager.setLogFolder(0, std::string(8192, 'a').c_str()));
        QVERIFY(manager.setLogFolder(0, std::string(8190, 'a').c_str()));
        QCOMPARE(manager.logger(0).path.size(), std::size_t(8191));
        QVERIFY(!manager.loggerEnabled(5));
    }

    void valuesAreNormalised()
    {
        LogbookManager manager;
        // 0 stands for no limit and is stored as the largest 32-bit value.
        QVERIFY(manager.setFileSizeLimit(0, 0));
        QCOMPARE(manager.logger(0).limitsize, 4294967295u);
        QVERIFY(manager.setFileSizeLimit(0, 5));
        QCOMPARE(manager.logger(0).limitsize, 5u);
        // A negative keep time becomes 0, which is also the default.
        QVERIFY(manager.setKeepTime(0, -5));
        QCOMPARE(manager.logger(0).reserve, std::int64_t(0));
        QVERIFY(manager.setKeepTime(0, 3600));
        QCOMPARE(manager.logger(0).reserve, std::int64_t(3600));
        QVERIFY(manager.setMinimumLevel(0, LOG_ERROR));
        QCOMPARE(int(manager.logger(0).level), int(LOG_ERROR));
        QVERIFY(manager.renameLogger(0, "Installer"));
        QCOMPARE(manager.logger(0).name, std::string("Installer"));
        // The key survives a rename, so a logger can still be found by it.
        QCOMPARE(manager.logger(0).key, std::string("Main"));
    }

    void createLogger()
    {
        LogbookManager manager;
        QCOMPARE(manager.CreateLogger(nullptr), -1);
        // Creation trims blanks and line ends from the key, but loggerIdForKey takes its argument
        // as it stands, so " Net" is not found below.
        const int net = manager.CreateLogger(" Net\r\n");
        QCOMPARE(net, 1);
        // A known key gives back its existing id instead of a second logger.
        QCOMPARE(manager.CreateLogger("Net"), net);
        QCOMPARE(manager.loggerIdForKey("Net"), net);
        QCOMPARE(manager.loggerIdForKey(" Net"), -1);
        QCOMPARE(manager.CreateLogger("Main"), 0);
        QCOMPARE(manager.logger(net).name, std::string("Net"));
        QVERIFY(manager.logger(net).enable);
        QCOMPARE(manager.logger(net).path, std::string("./log/"));
        // Ids are handed out in order: 0 and 1 are taken, so the loop fills 2 to LOGGER_MAX - 1
        // and the next new key finds no room.
        for (int i = 2; i < LOGGER_MAX; ++i)
            QCOMPARE(manager.CreateLogger(QByteArray("logger" + QByteArray::number(i)).constData()), i);
        QCOMPARE(manager.CreateLogger("one too many"), -1);
        QCOMPARE(manager.loggerIdForKey("one too many"), -1);
        QCOMPARE(manager.activeLoggerCount(), LOGGER_MAX);
    }

    // While the writer runs, changes travel with the lines: each applies after the lines
    // queued before it and before the lines queued after it.
    void queuedChangesKeepTheirPlace()
    {
        logtest::ManagerFixture f;
        const QString second = f.dir.path() + QStringLiteral("/second");
        // Has to come before the start: the writer's own start lines reach the sink first, so it
        // stops there and the lines and changes below pile up in call order.
        f.sink.holdNextLine();
        QVERIFY(f.manager.startWriter());
        QVERIFY(f.sink.waitUntilHeld());

        logtest::logTo(f.manager, LOG_DEBUG, "t.cpp", 1, "A debug");
        QVERIFY(f.manager.setMinimumLevel(0, LOG_INFO));
        // Not applied yet: the filter still takes debug lines.
        QVERIFY(f.manager.acceptsLevel(0, LOG_DEBUG));
        // Passes the filter and is queued, but the writer reaches the level change first and then
        // drops this line.
        logtest::logTo(f.manager, LOG_DEBUG, "t.cpp", 2, "B debug");
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 3, "C info");
        // C stays in the first folder and D goes to the second, because this change sits between
        // them in the queue.
        QVERIFY(f.manager.setLogFolder(0, second.toLocal8Bit().constData()));
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 4, "D info");
        f.sink.letGo();

        // Wait until the writer has passed every line queued so far (and so the changes between
        // them): a change made at once must not overtake lines still waiting in the queue.
        QTRY_COMPARE(f.manager.linesTakenCount(), f.manager.linesQueuedCount());
        QVERIFY(!f.manager.acceptsLevel(0, LOG_DEBUG));
        // Lowering the level applies at once.
        QVERIFY(f.manager.setMinimumLevel(0, LOG_DEBUG));
        QVERIFY(f.manager.acceptsLevel(0, LOG_DEBUG));
        logtest::logTo(f.manager, LOG_DEBUG, "t.cpp", 5, "E debug");
        // Switching off is queued behind E, so E is still written.
        QVERIFY(f.manager.setLoggerEnabled(0, false));
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 6, "F info"); // queued before the change applies
        QTRY_COMPARE(f.manager.linesTakenCount(), f.manager.linesQueuedCount());
        QVERIFY(!f.manager.loggerEnabled(0));
        QVERIFY(!f.manager.acceptsLevel(0, LOG_ERROR));
        // Switching on has to work before the next line meets the filter, or G would be refused.
        QVERIFY(f.manager.setLoggerEnabled(0, true)); // at once
        QVERIFY(f.manager.acceptsLevel(0, LOG_ERROR));
        logtest::logTo(f.manager, LOG_INFO, "t.cpp", 7, "G info");
        QVERIFY(f.manager.stopWriter());

        const QByteArray first = logtest::readFile(f.folder() + "20210305_000.log");
        const QByteArray moved = logtest::readFile(second + "/20210305_000.log");
        QVERIFY(first.contains("A debug t.cpp:1\r\n"));
        QVERIFY(first.contains("C info t.cpp:3\r\n"));
        QVERIFY(!first.contains("B debug"));
        QVERIFY(!first.contains("D info"));
        QVERIFY(moved.startsWith(QByteArray("2021-03-05")));
        QVERIFY(moved.contains("D info t.cpp:4\r\n"));
        QVERIFY(moved.contains("E debug t.cpp:5\r\n"));
        QVERIFY(!moved.contains("B debug"));
        QVERIFY(!moved.contains("F info"));
        QVERIFY(moved.endsWith("G info t.cpp:7\r\n"));
        QVERIFY(moved.indexOf("D info") < moved.indexOf("E debug"));
    }

    // A change queued for the writer and a change of the same setting made at once right after
    // it: the later call wins, whichever of the two is queued.
    void laterCallWins_data()
    {
        // The level starts at 1. Raising it and switching off are queued, lowering it and
        // switching on apply at once, so "level 4, then 1" leaves a queued 4 that must not undo
        // the later 1.
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("level");
        QTest::newRow("off, then on") << QStringList{"enable 0", "enable 1"} << true << int(LOG_DEBUG);
        QTest::newRow("on, then off") << QStringList{"enable 1", "enable 0"} << false << int(LOG_DEBUG);
        QTest::newRow("off, on, off") << QStringList{"enable 0", "enable 1", "enable 0"} << false << int(LOG_DEBUG);
        QTest::newRow("level 4, then 1") << QStringList{"level 4", "level 1"} << true << int(LOG_DEBUG);
        QTest::newRow("level 1, then 4") << QStringList{"level 1", "level 4"} << true << int(LOG_ERROR);
        QTest::newRow("level 4, 1, then 3") << QStringList{"level 4", "level 1", "level 3"} << true << int(LOG_WARN);
        // All three lie above the starting level 1, and the last one must win although it is the
        // lowest: keeping the highest would give 5.
        QTest::newRow("level 5, 4, then 2") << QStringList{"level 5", "level 4", "level 2"} << true << int(LOG_INFO);
    }

    void laterCallWins()
    {
        QFETCH(QStringList, calls);
        QFETCH(bool, enabled);
        QFETCH(int, level);
        logtest::ManagerFixture f;
        // Logger 1 marks how far the writer got; it writes no file.
        const int marker = f.manager.CreateLogger("Marker");
        QVERIFY(f.manager.setFileOutput(marker, false));
        QVERIFY(f.manager.setConsoleEcho(marker, false));
        f.sink.holdNextLine();
        QVERIFY(f.manager.startWriter());
        QVERIFY(f.sink.waitUntilHeld()); // the writer is inside its first line: the calls below queue up

        for (const QString &call : calls) {
            const QStringList parts = call.split(' ');
            if (parts[0] == "enable")
                QVERIFY(f.manager.setLoggerEnabled(0, parts[1] == "1"));
            else
                QVERIFY(f.manager.setMinimumLevel(0, parts[1].toInt()));
        }
        // The marker line is queued after the calls and belongs to another logger, since logger 0
        // may be off by then. Once it is taken, the changes queued before it have been passed as
        // well.
        LogLine *line = f.manager.allocLine(marker, LOG_INFO);
        QVERIFY(f.manager.queueLine(line, "t.cpp", 1));
        f.sink.letGo();
        QTRY_COMPARE(f.manager.linesTakenCount(), f.manager.linesQueuedCount());

        QCOMPARE(f.manager.loggerEnabled(0), enabled);
        QCOMPARE(int(f.manager.logger(0).level), level);
        // The filter must agree with the record: the final level passes only while the logger is
        // on, and one level lower is refused either way.
        QCOMPARE(f.manager.acceptsLevel(0, level), enabled);
        QVERIFY(!f.manager.acceptsLevel(0, level - 1));
    }
};

AW_TEST_CLASS(LoggerSettingsTest)
#include "loggersettingstest.moc"
