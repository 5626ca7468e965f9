/*
 * Checks how WSConfig reads its XML file and which input XmlReader accepts. Each readConfig row
 * may first load an earlier file, then puts the file under test in place and calls init again on
 * the same object, so the expected values show both what is read and what survives. The side
 * effects of that init are checked too, through the count of queued log lines and the parser
 * messages. The XmlReader tests pass it a path, plain text, and text that nests deeply or expands
 * entities, to pin the limits from both sides.
 */
#include "engine/wsconfig.h"
#include "engine/xmlreader.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/messagecapture.h"
#include "tests/support/siteconfigfolder.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Marker for the content column that makes readConfig create a folder at the path of the config
// file. It is compared with the whole content.
const char kFolder[] = "<folder>";

} // namespace

class WSConfigTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Called for its side effect: the capture exists before the first row counts queued lines
        // or waits for one.
        LogLineCapture::instance();
    }

    void readConfig_data()
    {
        QTest::addColumn<QString>("earlier");  // a file read by an earlier init, or null
        QTest::addColumn<QString>("content");  // the file, null for none, kFolder for a folder
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("hostUrl");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("lang");
        QTest::addColumn<int>("zone");
        QTest::addColumn<bool>("parserMessage");

        // Serves as the file under test in one row and as the earlier file in others. Its 7, 2 and
        // 5 differ from the default 1, 1 and 1, so a kept value can't pass for a default.
        const QString full = QStringLiteral(
            "<config><Version>7</Version><HostUrl>https://h.example/client</HostUrl>"
            "<Lang>2</Lang><Zone>5</Zone></config>");

        QTest::newRow("no file: defaults")
            << QString() << QString() << true << QStringLiteral(AW_DEFAULT_HOST_URL)
            << "1" << 1 << 1 << false;
        QTest::newRow("all four, any root name")
            << QString() << full << true << "https://h.example/client" << "7" << 2 << 5 << false;
        // The defaults belong to the case without a file. Once a file is there, what it lacks
        // stays as it was, which on a first run means empty strings and zeros, not the 1 and 1 of
        // the first row.
        QTest::newRow("only Version on a first run")
            << QString() << "<c><Version>2</Version></c>" << true << "" << "2" << 0 << 0 << false;
        // A number that can't be read becomes 0 without failing init, and the Zone after it is
        // still taken.
        QTest::newRow("non-numeric Lang")
            << QString() << "<c><Lang>abc</Lang><Zone>3</Zone></c>" << true << "" << "" << 0 << 3
            << false;
        QTest::newRow("first HostUrl counts")
            << QString() << "<c><HostUrl>https://a/client</HostUrl><HostUrl>https://b/client</HostUrl></c>"
            << true << "https://a/client" << "" << 0 << 0 << false;
        QTest::newRow("nested HostUrl not seen")
            << QString() << "<c><Other><HostUrl>https://a/client</HostUrl></Other></c>" << true << ""
            << "" << 0 << 0 << false;
        QTest::newRow("comment before the element")
            << QString() << "<c><!-- note --><Version>3</Version>text</c>" << true << "" << "3" << 0
            << 0 << false;
        QTest::newRow("missing elements keep earlier values")
            << full << "<c><Version>9</Version></c>" << true << "https://h.example/client" << "9" << 2
            << 5 << false;
        // The Version element is complete before the break, yet 7 stays: the whole file must parse
        // before a single value is taken over.
        QTest::newRow("truncated file changes nothing")
            << full << "<c><Version>2</Version><HostUrl>x</Ho" << false
            << "https://h.example/client" << "7" << 2 << 5 << true;
        // A file gets the guards that text gets: nothing nested past them reaches the DOM parser.
        QTest::newRow("nested 50000 deep changes nothing")
            << full << QStringLiteral("<a>").repeated(50000) + QStringLiteral("</a>").repeated(50000) << false
            << "https://h.example/client" << "7" << 2 << 5 << true;
        // The root is level 1, the 254 elements reach level 255 and the inner Version is level
        // 256, the deepest that passes. Its 4 is ignored because it is not a direct child of the
        // root; the 5 is.
        QTest::newRow("nested at the limit")
            << QString() << QStringLiteral("<c>") + QStringLiteral("<a>").repeated(254) + "<Version>4</Version>"
                   + QStringLiteral("</a>").repeated(254) + "<Version>5</Version></c>"
            << true << "" << "5" << 0 << 0 << false;
        // This failure is logged but brings no parser message, unlike the truncated file. No init
        // came before, so the getters still give empty strings and zeros.
        QTest::newRow("folder of that name")
            << QString() << QString::fromLatin1(kFolder) << false << "" << "" << 0 << 0 << false;
    }

    void readConfig()
    {
        QFETCH(QString, earlier);
        QFETCH(QString, content);
        QFETCH(bool, result);

        SiteConfigFolder folder;
        WSConfig config;
        // A null string means no file, which differs from an empty one. The earlier file is
        // removed after its init so that a null content row truly finds nothing and the folder row
        // can use the path.
        if (!earlier.isNull()) {
            QVERIFY(folder.write(earlier.toUtf8()));
            QVERIFY(config.init());
            QVERIFY(QFile::remove(folder.configFile()));
        }
        if (content == QLatin1String(kFolder))
            QVERIFY(QDir().mkpath(folder.configFile()));
        else if (!content.isNull())
            QVERIFY(folder.write(content.toUtf8()));

        LogLineCapture &log = LogLineCapture::instance();
        log.clear();
        // Taken after the earlier init and after clearing the capture, so that nothing logged by
        // that run can satisfy the checks below.
        const auto queued = LogLineCapture::queuedCount();
        MessageCapture messages;
        QCOMPARE(config.init(), result);

        QTEST(config.getHostUrl(), "hostUrl");
        QTEST(config.getVersion(), "version");
        QTEST(config.getLang(), "lang");
        QTEST(config.getZone(), "zone");
        // Success must queue nothing and failure exactly one line. The text is waited for, since a
        // line is queued first and written later.
        if (result) {
            QCOMPARE(LogLineCapture::queuedCount(), queued);
        } else {
            QVERIFY(log.waitForLine(QStringLiteral(" LOG_ERROR [WSConfig::init] load WSConfig.xml file failed ")));
            QCOMPARE(LogLineCapture::queuedCount(), queued + 1);
        }
        QFETCH(bool, parserMessage);
        bool sawParserMessage = false;
        // Both words must occur in the same message to count as the parser's report of a position;
        // other messages are ignored.
        for (const QString &m : messages.messages())
            sawParserMessage |= m.contains(QLatin1String(" line ")) && m.contains(QLatin1String(" col "));
        QCOMPARE(sawParserMessage, parserMessage);
    }

    // The reply of the server is text only; the local file keeps its file-or-text reading.
    void xmlReaderFileOrText()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("doc.xml"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<fromfile><a/></fromfile>");
        // Closed before load, because QFile buffers writes and the reader opens the path by
        // itself.
        f.close();

        XmlReader fileReader;
        QVERIFY(fileReader.load(path));
        QCOMPARE(fileReader.getRoot().tagName(), QStringLiteral("fromfile"));

        XmlReader textReader;
        QVERIFY(textReader.load(QStringLiteral("<fromtext/>")));
        QCOMPARE(textReader.getRoot().tagName(), QStringLiteral("fromtext"));

        // The path names a file that load has just read, so the refusal shows that loadText takes
        // it as text and does not open it.
        XmlReader replyReader;
        QVERIFY(!replyReader.loadText(path));
        QVERIFY(replyReader.getRoot().isNull());
    }

    // Text from elsewhere never makes the parser exhaust the stack.
    void xmlReaderRefusesHostileText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        // nested(2) gives two opening and two closing tags, so the outermost element counts as
        // level 1 of the depth.
        auto nested = [](int depth) {
            return QStringLiteral("<a>").repeated(depth) + QStringLiteral("</a>").repeated(depth);
        };
        QTest::newRow("usual") << nested(8) << true;
        QTest::newRow("nested at the limit") << nested(256) << true;
        QTest::newRow("nested beyond") << nested(257) << false;
        QTest::newRow("nested to exhaust the stack") << nested(200000) << false;
        QTest::newRow("small entity")
            << "<!DOCTYPE r [<!ENTITY e \"<a>x</a>\">]><r>&e;</r>" << true;
        // The document itself holds one element; the depth comes from the entity's value, so the
        // limit has to cover expanded markup as well.
        QTest::newRow("entity nesting to exhaust the stack")
            << "<!DOCTYPE r [<!ENTITY e \"" + nested(100000) + "\">]><r>&e;</r>" << false;
        QTest::newRow("undeclared prefixes") << "<k:r k:a='1'><k:e/></k:r>" << true;
        // 1,048,576 characters. The second row uses the entity in an attribute and in the text, so
        // both places count towards one total.
        const QString big = QString(1 << 20, QLatin1Char('b'));
        QTest::newRow("one entity of 1 MiB characters, used once")
            << "<!DOCTYPE r [<!ENTITY e '" + big + "'>]><r a='&e;'/>" << true;
        QTest::newRow("one entity of 1 MiB characters, used twice")
            << "<!DOCTYPE r [<!ENTITY e '" + big + "'>]><r a='&e;'>&e;</r>" << false;
        // l1 holds ten references to l0, l2 ten to l1, and so on, so l10 stands for 10,000,000,000
        // copies of the three letters in a text of under a kilobyte.
        QString laughs = QStringLiteral("<!DOCTYPE r [<!ENTITY l0 'lol'>");
        for (int i = 1; i <= 10; ++i)
            laughs += QStringLiteral("<!ENTITY l%1 '%2'>").arg(i).arg(QStringLiteral("&l%1;").arg(i - 1).repeated(10));
        QTest::newRow("entities nested to expand a billion times") << laughs + "]><r>&l10;</r>" << false;
        // 262 uses make 1,048,000 characters, just under the 1,048,576 accepted above; 263 make
        // 1,052,000 and are refused.
        QString many = QStringLiteral("<!DOCTYPE r [<!ENTITY e '%1'>]><r>").arg(QString(4000, QLatin1Char('x')));
        QTest::newRow("4000 characters 262 times") << many + QStringLiteral("&e;").repeated(262) + "</r>" << true;
        QTest::newRow("4000 characters 263 times") << many + QStringLiteral("&e;").repeated(263) + "</r>" << false;
    }

    void xmlReaderRefusesHostileText()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        XmlReader reader;
        QCOMPARE(reader.loadText(text), ok);
        // A refusal says why and where.
        QCOMPARE(reader.errorMessage().isEmpty(), ok);
        // Line numbers start at 1, so accepted text must leave a value that is not positive.
        QCOMPARE(reader.errorLine() > 0, !ok);
    }
};

AW_TEST_CLASS(WSConfigTest)
#include "wsconfigtest.moc"
