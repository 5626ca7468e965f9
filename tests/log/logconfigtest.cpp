/*
 * Checks how logger settings get from text into a manager. Text goes first to
 * LogConfigParser::parse, whose records are looked up by logger key, then to applyConfigText,
 * which creates and sets loggers, and at the end real files go through loadConfigFile,
 * recheckConfigFile and the running writer. Warnings are printed to standard output, so the tests
 * that expect one open a StdoutCapture before the call. The last test moves the shared fake clock,
 * which ManagerFixture sets when it is built.
 */
#include "tests/log/logtestsupport.h"
#include "tests/support/testregistry.h"
#include "tools/log/logconfigparser.h"

#include <QFile>
#include <QtTest>

using namespace vireo::logbook;

namespace {

// Replaces the whole file, so a second call on a path acts as an edit. The local QFile closes on
// return, before the manager reads the file.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

} // namespace

class LogConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void sectionWithSettings()
    {
        const auto records = LogConfigParser::parse("[Main]\npath=./log/\nlevel=info\nmonthdir=true\n");
        QCOMPARE(records.size(), std::size_t(1));
        const LoggerRecord &main = records.at("Main");
        QCOMPARE(main.key, std::string("Main"));
        QCOMPARE(main.name, std::string("Main"));
        QCOMPARE(main.path, std::string("./log/"));
        QCOMPARE(int(main.level), 2);
        QVERIFY(main.monthdir);
        QVERIFY(main.enable && main.display && main.outfile && main.fileline);
        QCOMPARE(main.limitsize, 100u);
    }

    void valuesAreReadAsWritten()
    {
        const auto records = LogConfigParser::parse(
            "\xEF\xBB\xBF[ Net ]\n# path=/commented\n  = no key\nNAME = Network \t\nLimitSize=  12abc\n"
            "reserve=3600\nunknown=1\ndisplay=\n");
        // The key is found without its blanks, the name loses its trailing blank and tab, and the
        // path keeps its default because its line is commented out. The limit is read up to the
        // first non-digit, so "  12abc" gives 12.
        const LoggerRecord &net = records.at("Net");
        QCOMPARE(net.name, std::string("Network"));
        QCOMPARE(net.path, std::string("./log/"));
        QCOMPARE(net.limitsize, 12u);
        QCOMPARE(net.reserve, std::int64_t(3600));
        QVERIFY(net.display);
    }

    void levels_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("level");
        QTest::newRow("trace") << QByteArray("trace") << 0;
        QTest::newRow("all") << QByteArray("ALL") << 0;
        QTest::newRow("debug") << QByteArray("debug") << 1;
        QTest::newRow("info") << QByteArray("Info") << 2;
        QTest::newRow("warn") << QByteArray("warn") << 3;
        QTest::newRow("WARNING") << QByteArray("WARNING") << 3;
        QTest::newRow("error") << QByteArray("error") << 4;
        QTest::newRow("alarm") << QByteArray("alarm") << 5;
        QTest::newRow("fatal") << QByteArray("fatal") << 6;
        QTest::newRow("verbose keeps the level") << QByteArray("verbose") << 4;
    }

    void levels()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, level);
        // The first level line sets 4, so the unknown word verbose must leave 4 and not fall back
        // to a default. The tested line has no line break after it, so the last line of a text
        // must count without one.
        const auto records = LogConfigParser::parse("[Main]\nlevel=error\nlevel=" + value.toStdString());
        QCOMPARE(int(records.at("Main").level), level);
    }

    void flags_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("FALSE") << QByteArray("FALSE") << false;
        QTest::newRow("false") << QByteArray("false") << false;
        QTest::newRow("no") << QByteArray("no") << true;
        QTest::newRow("1") << QByteArray("1") << true;
        // An empty value counts as on. The monthdir case proves that it is applied, since that
        // flag is off by default.
        QTest::newRow("empty") << QByteArray("") << true;
    }

    void flags()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, on);
        // Each flag gets a text of its own, so a mix-up of keys shows: the four that default to on
        // would stay on in the off rows, and monthdir would stay off in the on rows.
        for (const char *key : {"enable", "display", "outfile", "monthdir", "fileline"}) {
            const auto records = LogConfigParser::parse("[Main]\n" + std::string(key) + "=" + value.toStdString());
            const LoggerRecord &r = records.at("Main");
            const bool value = std::string(key) == "enable"    ? bool(r.enable)
                               : std::string(key) == "display" ? r.display
                               : std::string(key) == "outfile" ? r.outfile
                               : std::string(key) == "monthdir" ? r.monthdir
                                                                 : bool(r.fileline);
            QVERIFY2(value == on, key);
        }
    }

    void duplicateSectionWarns()
    {
        logtest::StdoutCapture out;
        // Both spellings end up as the key Main, so the second section continues the first record
        // and its warn (3) replaces error (4).
        const auto records = LogConfigParser::parse("[main]\r\nlevel=error\r\n[Main]\r\nlevel=warn\r\n");
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(int(records.at("Main").level), 3);
        QCOMPARE(out.text(), QByteArray("logbook configure warning: duplicate logger key:[Main] at line: 5 \r\n"));
    }

    // A setting with no section above it is reported and dropped: it creates no record and does
    // not leak into the next section.
    void settingBeforeASectionWarns()
    {
        logtest::StdoutCapture out;
        const auto records = LogConfigParser::parse("path=/x\n[Net]\n");
        QCOMPARE(records.size(), std::size_t(1));
        QCOMPARE(records.at("Net").path, std::string("./log/"));
        QCOMPARE(out.text(), QByteArray("logbook configure warning: not found current logger name:[] at line:1, "
                                        "key=path, value=/x \r\n"));
    }

    void applyConfigTextCreatesAndSets()
    {
        LogbookManager manager;
        QVERIFY(manager.applyConfigText("[Net]\npath=/var/log/net\nlevel=info\nlimitsize=0\nreserve=3600\n"
                                        "enable=true\n[main]\nname=Installer\npath=/var/log/main/\n"));
        // Logger 0 exists from the start as Main, so Net takes id 1 and [main] changes logger 0
        // instead of adding a third.
        const int net = manager.loggerIdForKey("Net");
        QCOMPARE(net, 1);
        QCOMPARE(manager.logger(net).path, std::string("/var/log/net/"));
        QCOMPARE(int(manager.logger(net).level), 2);
        QCOMPARE(manager.logger(net).limitsize, 4294967295u);
        QCOMPARE(manager.logger(net).reserve, std::int64_t(3600));
        QCOMPARE(manager.logger(0).name, std::string("Installer"));
        QCOMPARE(manager.logger(0).path, std::string("/var/log/main/"));
        QCOMPARE(manager.activeLoggerCount(), 2);

        QVERIFY(manager.applyConfigText("[Net]\nenable=0\n"));
        QVERIFY(!manager.loggerEnabled(net));
    }

    // A text with the same byte sum as the last one is not applied again.
    void unchangedTextIsSkipped()
    {
        LogbookManager manager;
        QVERIFY(manager.applyConfigText("[Main]\npath=/a/b\nname=ab\n"));
        QVERIFY(manager.setLogFolder(0, "/other"));
        // The same characters in another order, so the byte sum matches the first text. The call
        // still reports success, but neither the folder set by hand nor the name changes.
        QVERIFY(manager.applyConfigText("[Main]\nname=ba\npath=/b/a\n"));
        QCOMPARE(manager.logger(0).path, std::string("/other/"));
        QCOMPARE(manager.logger(0).name, std::string("ab"));
        QVERIFY(manager.applyConfigText("[Main]\npath=/c\n"));
        QCOMPARE(manager.logger(0).path, std::string("/c/"));
    }

    // A failed attempt uses up the manager's one load, so the working case needs a second manager.
    void configFileLoadsOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("log.cfg");
        QVERIFY(writeText(path, "[Main]\nlevel=info\npath=" + dir.path().toLocal8Bit() + "\n"));
        {
            LogbookManager manager;
            logtest::StdoutCapture out;
            QVERIFY(!manager.loadConfigFile(dir.filePath("missing.cfg").toLocal8Bit().constData()));
            QVERIFY(out.text().contains("logbook load config file error. filename="));
            // The failed path stays stored: no second file.
            QVERIFY(!manager.loadConfigFile(path.toLocal8Bit().constData()));
            QVERIFY(out.text().contains("too many calls to Config"));
            // The refused call did not apply the file: its level info would have given 2, while
            // the default is 1.
            QCOMPARE(int(manager.logger(0).level), 1);
        }
        LogbookManager manager;
        QVERIFY(!manager.recheckConfigFile());
        QVERIFY(manager.loadConfigFile(path.toLocal8Bit().constData()));
        QCOMPARE(int(manager.logger(0).level), 2);

        // A recheck applies changes to known loggers and creates none.
        QVERIFY(writeText(path, "[Main]\nlevel=error\npath=" + dir.path().toLocal8Bit() + "\n[Extra]\nlevel=info\n"));
        QVERIFY(manager.recheckConfigFile());
        QCOMPARE(int(manager.logger(0).level), 4);
        QCOMPARE(manager.loggerIdForKey("Extra"), -1);
    }

    // The running writer has to notice the changed file by itself. Interval 1 matches 1000 ms of
    // the fake clock: at +1000 nothing may happen yet, at +2000 the new level must appear.
    void writerRechecksAtTheInterval()
    {
        logtest::ManagerFixture f;
        const QString path = f.dir.filePath("log.cfg");
        const QByteArray common = "path=" + f.folder().toLocal8Bit() + "\ndisplay=false\n";
        QVERIFY(writeText(path, "[Main]\nlevel=debug\n" + common));
        QVERIFY(f.manager.loadConfigFile(path.toLocal8Bit().constData()));
        QVERIFY(f.manager.setConfigRecheckInterval(1));
        QVERIFY(f.manager.startWriter());
        // The new text also differs in byte sum, the measure by which applyConfigText tells texts
        // apart: debug adds up to 519, error to 554.
        QVERIFY(writeText(path, "[Main]\nlevel=error\n" + common));
        logtest::fakeNowMs += 1000; // not more than the interval yet
        // Real time has to pass as well, so that the writer thread gets the chance to reload too
        // early.
        QTest::qWait(200);
        QCOMPARE(int(f.manager.logger(0).level), 1);
        logtest::fakeNowMs += 1000;
        QTRY_COMPARE(int(f.manager.logger(0).level), 4);
    }
};

AW_TEST_CLASS(LogConfigTest)
#include "logconfigtest.moc"
