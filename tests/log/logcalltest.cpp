/*
 * Follows log calls from the caller to the finished line. A call takes a record from the manager,
 * adds the message after the head and queues the record; the writer then delivers it, with source
 * suffix and line end, to the log file and the callback sink. Tests of line content start the
 * writer, log, stop it and read the result after that, because lines are written apart from the
 * call. The clock is fixed, which makes both the heads and the file name predictable.
 */
#include "platform/thread.h"
#include "tests/log/logtestsupport.h"
#include "tests/support/testregistry.h"
#include "tools/log/logcall.h"

#include <QRegularExpression>
#include <QtTest>
#include <cstring>

using namespace vireo::logbook;
using logtest::ManagerFixture;

namespace {

// The head expected on a line logged by the calling thread at the fixed clock time. It uses the
// current thread id, so it does not fit lines that the writer logs itself.
QByteArray ownHead(const char *level)
{
    return QByteArray("2021-03-05 09:07:02.045 [")
           + QByteArray::number(platform::currentThreadId()).rightJustified(4, '0') + "] " + level + ' ';
}

// Splits at each CR LF and keeps it on the line, so comparisons cover the line ends too. For two
// lines "a" and "b" the first end is 1, giving bytes 0 to 2, and the next search starts at 3. Text
// after the last CR LF is dropped, and empty content gives an empty list.
QList<QByteArray> fileLines(const QByteArray &content)
{
    QList<QByteArray> lines;
    int start = 0;
    for (int end = content.indexOf("\r\n"); end >= 0; end = content.indexOf("\r\n", start)) {
        lines << content.mid(start, end + 2 - start);
        start = end + 2;
    }
    return lines;
}

} // namespace

class LogCallTest : public QObject
{
    Q_OBJECT

private slots:
    void lineInFileByteForByte()
    {
        ManagerFixture f;
        QVERIFY(f.manager.startWriter());
        logtest::logTo(f.manager, LOG_ERROR, "wsconfig.cpp", 93, "[WSConfig::init] load %s file failed",
                       "WSConfig.xml");
        logtest::logTo(f.manager, LOG_INFO, "setuptask.cpp", 120, "[SetupTask::startTask] %s start setup!",
                       "Maya 2022");
        QVERIFY(f.manager.stopWriter());

        const QList<QByteArray> lines = fileLines(logtest::readFile(f.folder() + "20210305_000.log"));
        // Two lines come from the writer's start, a banner and a description of logger 0, ahead of
        // the two logged above.
        QCOMPARE(lines.size(), 4);
        // The id of the writer's thread isn't known here, so four or more digits are accepted
        // where ownHead would demand this thread's id.
        const QRegularExpression writerHead(
            QStringLiteral("^2021-03-05 09:07:02\\.045 \\[\\d{4,}\\] LOG_ALARM "));
        QVERIFY(writerHead.match(QString::fromLatin1(lines[0])).hasMatch());
        QVERIFY(lines[0].endsWith(
            " -----------------  logbook thread started!   ---------------------------- logbook.cpp:1932\r\n"));
        QVERIFY(lines[1].endsWith(" logger id=0 key=Main name=Main path=" + f.folder().toLocal8Bit()
                                  + " level=1 display=false logbook.cpp:1942\r\n"));
        QCOMPARE(lines[2], ownHead("LOG_ERROR") + "[WSConfig::init] load WSConfig.xml file failed wsconfig.cpp:93\r\n");
        QCOMPARE(lines[3], ownHead("LOG_INFO") + "[SetupTask::startTask] Maya 2022 start setup! setuptask.cpp:120\r\n");
        // The sink gets the same bytes in the same order as the file, which lets the other tests
        // look at the sink alone.
        QCOMPARE(f.sink.lines(), lines);
    }

    void suffixUsesBaseName_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QByteArray>("tail");
        QTest::newRow("backslashes") << QByteArray("C:\\src\\setuptask.cpp") << false << QByteArray("! setuptask.cpp:77\r\n");
        QTest::newRow("slashes") << QByteArray("a/b/setuptask.cpp") << false << QByteArray("! setuptask.cpp:77\r\n");
        QTest::newRow("bare") << QByteArray("setuptask.cpp") << false << QByteArray("! setuptask.cpp:77\r\n");
        // Without a file name the whole suffix is left out, including its leading space. The flag
        // is needed because constData() of a null QByteArray is not a null pointer.
        QTest::newRow("null") << QByteArray() << true << QByteArray("!\r\n");
    }

    void suffixUsesBaseName()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, isNull);
        QFETCH(QByteArray, tail);
        ManagerFixture f;
        QVERIFY(f.manager.startWriter());
        logtest::logTo(f.manager, LOG_INFO, isNull ? nullptr : file.constData(), 77, "[T::t] done!");
        QVERIFY(f.manager.stopWriter());
        const QByteArray last = f.sink.lines().last();
        QCOMPARE(last, ownHead("LOG_INFO") + "[T::t] done" + tail);
    }

    void overflowingMessageIsCutWithoutSuffix()
    {
        ManagerFixture f;
        QVERIFY(f.manager.startWriter());
        const QByteArray message(9000, 'x');
        logtest::logTo(f.manager, LOG_ERROR, "setuptask.cpp", 5, "%s", message.constData());
        QVERIFY(f.manager.stopWriter());
        const QByteArray line = f.sink.lines().last();
        // Of these 8191 bytes two are the line end, which leaves 8189 for head and message. The
        // message takes all of it, so no part of the suffix appears.
        QCOMPARE(line.size(), 8191);
        const QByteArray head = ownHead("LOG_ERROR");
        QCOMPARE(line, head + QByteArray(8189 - head.size(), 'x') + "\r\n");
        QVERIFY(logtest::readFile(f.folder() + "20210305_000.log").endsWith(line));
    }

    // The message leaves `room` bytes of the record; the suffix gets what is left.
    void suffixIsCutToRoom_data()
    {
        QTest::addColumn<int>("room");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<int>("size");
        // The text size is 8192, so the message ends at 8092; 17 bytes of suffix and 2 of line end
        // make 8111.
        QTest::newRow("whole suffix") << 100 << QByteArray("m setuptask.cpp:93\r\n") << 8111;
        // The name and colon take 15 bytes and leave 55, too few for LineWriter to append a
        // number, although two digits would fit: 8122 + 15 + 2 is 8139.
        QTest::newRow("no room for the number") << 70 << QByteArray("m setuptask.cpp:\r\n") << 8139;
        // The message ends at 8184. Text may run to 8189, which leaves five bytes for the space
        // and "setu"; the line end brings the size to 8191.
        QTest::newRow("name cut") << 8 << QByteArray("m setu\r\n") << 8191;
        QTest::newRow("nothing left") << 3 << QByteArray("mm\r\n") << 8191;
    }

    void suffixIsCutToRoom()
    {
        QFETCH(int, room);
        QFETCH(QByteArray, tail);
        QFETCH(int, size);
        ManagerFixture f;
        QVERIFY(f.manager.startWriter());
        LogLine *line = f.manager.allocLine(0, LOG_INFO);
        QVERIFY(line);
        const int messageEnd = LOG_LINE_TEXT_SIZE - room;
        // Filled by hand instead of formatted, so that the message ends exactly where the row
        // wants it. The length must be moved along, as the suffix starts there.
        std::memset(line->text + line->length, 'm', std::size_t(messageEnd - line->length));
        line->length = messageEnd;
        QVERIFY(f.manager.queueLine(line, "src/setuptask.cpp", 93));
        QVERIFY(f.manager.stopWriter());
        const QByteArray written = f.sink.lines().last();
        QCOMPARE(written.size(), size);
        QCOMPARE(written.right(tail.size()), tail);
    }

    void suffixCanBeTurnedOff()
    {
        ManagerFixture f;
        // Done before the start, so the setting already holds for the first line the writer
        // handles.
        f.manager.setSourceSuffix(0, false);
        QVERIFY(f.manager.startWriter());
        logtest::logTo(f.manager, LOG_INFO, "setuptask.cpp", 7, "[T::t] plain");
        QVERIFY(f.manager.stopWriter());
        QCOMPARE(f.sink.lines().last(), ownHead("LOG_INFO") + "[T::t] plain\r\n");
    }

    void refusedLinesLeaveNoTrace()
    {
        ManagerFixture f;
        // Writer not running yet.
        QVERIFY(!f.manager.acceptsLevel(0, LOG_ERROR));
        logtest::logTo(f.manager, LOG_ERROR, "a.cpp", 1, "before start");
        // A record that was taken and then refused would have gone back to the pool, so 0 shows
        // that the call stopped before taking one.
        QCOMPARE(f.manager.pooledCount(), std::size_t(0));

        QVERIFY(f.manager.startWriter());
        f.manager.setMinimumLevel(0, LOG_INFO); // queued; wait until the writer applied it
        QTRY_VERIFY(!f.manager.acceptsLevel(0, LOG_DEBUG));
        QVERIFY(f.manager.acceptsLevel(0, LOG_INFO));
        // Ids without a usable logger, a negative one included, get a plain false.
        QVERIFY(!f.manager.acceptsLevel(1, LOG_ERROR));
        QVERIFY(!f.manager.acceptsLevel(-1, LOG_ERROR));

        // A record for a level the logger does not take goes back to the pool.
        LogLine *line = f.manager.allocLine(0, LOG_DEBUG);
        // allocLine hands out a record even for a level the logger refuses, as the check comes in
        // queueLine. The count is read after it, because taking a record may itself change the
        // pool.
        const std::size_t pooled = f.manager.pooledCount();
        QVERIFY(!f.manager.queueLine(line, "a.cpp", 1));
        QCOMPARE(f.manager.pooledCount(), pooled + 1);

        // Read before the stop, so the comparison below also shows that stopping adds no line to
        // the count.
        const std::uint64_t queued = f.manager.linesQueuedCount();
        QVERIFY(f.manager.stopWriter());
        QVERIFY(!f.manager.acceptsLevel(0, LOG_ERROR));
        logtest::logTo(f.manager, LOG_ERROR, "a.cpp", 2, "after stop");
        QCOMPARE(f.manager.linesQueuedCount(), queued);
        for (const QByteArray &l : f.sink.lines())
            QVERIFY(!l.contains("before start") && !l.contains("after stop"));
    }

    // The program's macros go to the process-wide manager.
    void macrosUseTheProcessManager()
    {
        auto *manager = dynamic_cast<LogbookManager *>(ILogbookManager::instance());
        QVERIFY(manager);
        QCOMPARE(ILogbookManager::instance(), static_cast<ILogbookManager *>(manager));
        QTemporaryDir dir;
        logtest::CaptureSink sink;
        // Clock, folder and sink are set before the start, because the file name and the writer's
        // first lines already depend on them.
        logtest::fakeNowMs = logtest::localMs(2021, 3, 5, 9, 7, 2, 45);
        manager->setClock(logtest::fakeClock);
        manager->setLogFolder(0, dir.path().toLocal8Bit().constData());
        manager->setConsoleEcho(0, false);
        manager->setLogCallbackSink(&sink);
        manager->setLoggerEnabled(0, true);
        QVERIFY(manager->startWriter());
        // Gives the line of the macro right below. The two must stay adjacent: a line put between
        // them would make the expected suffix wrong.
        const int infoLine = __LINE__ + 1;
        LOGBOOK_INFO("[LogCallTest::macros] %s start setup!", "Maya 2022");
        const int errorLine = __LINE__ + 1;
        LOGBOOK_ERROR("[LogCallTest::macros] code %d", 1);
        QVERIFY(manager->stopWriter());
        // The manager outlives this test but the sink is a local, so it is detached before it goes
        // out of scope, and after the stop, when the writer no longer delivers to it.
        manager->setLogCallbackSink(nullptr);
        manager->setClock(nullptr);

        const QByteArray content = logtest::readFile(dir.path() + "/20210305_000.log");
        // Compares the end of the file, since the writer's own lines come first.
        QVERIFY(content.endsWith(ownHead("LOG_INFO") + "[LogCallTest::macros] Maya 2022 start setup! logcalltest.cpp:"
                                 + QByteArray::number(infoLine) + "\r\n" + ownHead("LOG_ERROR")
                                 + "[LogCallTest::macros] code 1 logcalltest.cpp:" + QByteArray::number(errorLine)
                                 + "\r\n"));
    }
};

AW_TEST_CLASS(LogCallTest)
#include "logcalltest.moc"
