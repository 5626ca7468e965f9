/*
 * Sends the site configuration request of WSConfig to a local HTTP or HTTPS server and checks the
 * bytes asked for, the state signalled and the lines logged. requestSite() is the common path: it
 * writes a configuration file with the server's address, initialises the shared and a fresh
 * WSConfig from it, sends the request and waits for loadSiteInfoState. The tests differ in the
 * canned response behind the route: redirects, error statuses, broken bodies, TLS certificates and
 * replies around the size limit. In the results, state 0 means that a document was taken and 1
 * that it was not. The log capture is shared, so tests clear it and compare counter values from
 * before and after.
 */
#include "engine/qdownloadmanager.h"
#include "engine/wsconfig.h"
#include "tests/support/httptestserver.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/messagecapture.h"
#include "tests/support/processmemory.h"
#include "tests/support/scopedheaddeadline.h"
#include "tests/support/scopedssltrust.h"
#include "tests/support/siteconfigfolder.h"
#include "tests/support/testcertificate.h"
#include "tests/support/testregistry.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The path without its query. Routes are registered under it, while wire() compares the full
// target with the query.
const QByteArray kRequestPath = "/client/desktop/vedediz/plugin_config.php";
const QString kInfoLine = QStringLiteral(" LOG_INFO [WSConfig::onResultReady] parse site data success ");

// How a row of outcome() is served. Rows carry it as an int, so the enum needs no registration as
// a metatype.
enum Transport { Plain, Trusted, Untrusted };

// A small well-formed document, used where the content itself does not matter. It is also the base
// that replySize_data() fills up to the limit.
const char kDocument[] =
    "<?xml version=\"1.0\"?><site><plugins><p type=\"3\" name=\"Maya\"><v cg_version=\"2018\"/></p>"
    "</plugins><client name=\"C\"/></site>";

struct Outcome {
    // Real results are 0 and 1. A failed setup or a wait that runs out leaves -1, so neither can
    // pass for an expected failure.
    int state = -1;            // -1: no signal
    // Number of log lines queued when the signal arrived, used to check the order of signal and
    // log line.
    std::uint64_t queuedAtSignal = 0;
};

// Points the shared WSConfig at `hostUrl` (the request takes the host from it), then has a
// fresh WSConfig read the same file with `elements` and send the request.
Outcome requestSite(const QString &hostUrl, const QString &elements)
{
    Outcome outcome;
    // Lives until the function returns, so it covers both init() calls and the request.
    SiteConfigFolder folder;
    // The address is escaped because it goes into XML. Both places are filled in one call, so a
    // "%2" within the address would not be taken for a placeholder.
    const QString xml = QStringLiteral("<WSConfig><HostUrl>%1</HostUrl>%2</WSConfig>")
                            .arg(hostUrl.toHtmlEscaped(), elements);
    // The shared object comes first because the request reads the host from it. If the file cannot
    // be written, init() is not tried at all.
    if (!folder.write(xml.toUtf8()) || !WSConfig::instance()->init())
        return outcome;
    WSConfig config;
    if (!config.init())
        return outcome;
    // The spy has to be connected before the request goes out, or an early signal would be missed.
    QSignalSpy spy(&config, &WSConfig::loadSiteInfoState);
    // The lambda writes to outcome by reference. That holds because config, the sender, is
    // declared later and so destroyed earlier than outcome.
    QObject::connect(&config, &WSConfig::loadSiteInfoState, &config,
                     [&outcome] { outcome.queuedAtSignal = LogLineCapture::queuedCount(); });
    config.requestSiteData();
    // wait() counts only signals that arrive while it runs, so the result has to come through the
    // event loop, for failures as well. The first argument of the first signal is the state.
    if (spy.wait(20000))
        outcome.state = spy.at(0).at(0).toInt();
    return outcome;
}

// Gives the query "?v=1&os=windows&lang=1&zone=1", as the first row of wire_data() shows.
const QString kDefaults = QStringLiteral("<Version>1</Version><Lang>1</Lang><Zone>1</Zone>");

} // namespace

// The certificates and the local document are made once and shared by all rows. Each test starts a
// server of its own, so request counts begin at zero.
class SiteRequestTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        LogLineCapture::instance();
        // A failure in initTestCase() keeps all the other tests from running, so a missing
        // certificate is reported once and not as a string of TLS errors.
        QVERIFY2(m_trusted.isValid(), qPrintable(m_trusted.errorString()));
        QVERIFY2(m_untrusted.isValid(), qPrintable(m_untrusted.errorString()));
        QVERIFY(m_dir.isValid());
        // outcome_data() uses this path as a reply body. That works because Qt Test calls the data
        // functions after initTestCase().
        m_localDocument = m_dir.filePath(QStringLiteral("site.xml"));
        QFile f(m_localDocument);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The content is a valid document, so a reply that was wrongly opened as a file would give
        // state 0. The file is closed, and its buffer written, when f goes out of scope.
        f.write(kDocument);
    }

    void wire_data()
    {
        QTest::addColumn<QString>("elements");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("version 1, lang 1, zone 1")
            << kDefaults << kRequestPath + "?v=1&os=windows&lang=1&zone=1";
        // Lang and Zone are still sent when the file lacks them, with the value 0.
        QTest::newRow("no Lang or Zone sends 0")
            << "<Version>1</Version>" << kRequestPath + "?v=1&os=windows&lang=0&zone=0";
        QTest::newRow("other values")
            << "<Version>12</Version><Lang>3</Lang><Zone>44</Zone>"
            << kRequestPath + "?v=12&os=windows&lang=3&zone=44";
    }

    // The request exactly as it reaches the server.
    void wire()
    {
        QFETCH(QString, elements);
        HttpTestServer server;
        QVERIFY(server.start());
        server.setRoute(kRequestPath, HttpCannedResponse::ok(kDocument, "application/xml"));
        MessageCapture messages;

        // The host address ends in "/client", and the target expected at the server begins with
        // it.
        QCOMPARE(requestSite(server.baseUrl() + QStringLiteral("/client"), elements).state, 0);
        const QList<HttpRequestRecord> requests = server.requests();
        QCOMPARE(requests.size(), 1);
        const HttpRequestRecord &r = requests.first();
        QCOMPARE(r.method, QByteArray("GET"));
        // Compares the target, query and order of parameters included, with the row's column of
        // that name.
        QTEST(r.target, "target");
        QCOMPARE(r.header("Content-Type"), QByteArray("application/xml"));
        QVERIFY(r.body.isEmpty());
    }

    void outcome_data()
    {
        QTest::addColumn<int>("transport");
        QTest::addColumn<HttpCannedResponse>("response");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("debugHas");   // a debug message containing this, or empty
        QTest::addColumn<QString>("debugLacks"); // no debug message contains this, or empty
        QTest::addColumn<QString>("logLine");    // the (last) line logged, or empty for none

        const HttpCannedResponse document = HttpCannedResponse::ok(kDocument, "application/xml");
        // The prefix with nothing after it. Since it is part of each message with text too, a
        // match alone proves little; outcome() adds an exact comparison for rows that fail before
        // parsing.
        const QString noText = QStringLiteral("xml data: ");

        QTest::newRow("document") << int(Plain) << document << 0 << "xml data: <?xml" << "" << kInfoLine;
        QTest::newRow("document over trusted TLS")
            << int(Trusted) << document << 0 << "xml data: <?xml" << "" << kInfoLine;
        // The handshake fails, so outcome() expects no request to be counted and no log line.
        QTest::newRow("untrusted certificate") << int(Untrusted) << document << 1 << noText << "" << "";
        // Unknown content is no error: a well-formed document without any known element is a
        // success.
        QTest::newRow("no known elements")
            << int(Plain) << HttpCannedResponse::ok("<site><other a='1'/></site>") << 0
            << "xml data: <site>" << "" << kInfoLine;

        HttpCannedResponse chunked = document;
        chunked.framing = HttpCannedResponse::Chunked;
        // The document is longer than 16 bytes, so parsing a first piece of that size alone would
        // fail. State 0 needs the whole body.
        chunked.trickleBytes = 16;
        QTest::newRow("chunked body") << int(Plain) << chunked << 0 << "" << "" << kInfoLine;

        HttpCannedResponse found = HttpCannedResponse::redirect(302, "/client/moved.xml");
        // A reason phrase that no library would supply by itself, so finding it in the debug
        // output shows that it came from this reply.
        found.reason = "Moved Elsewhere";
        QTest::newRow("302 not followed") << int(Plain) << found << 1 << "Moved Elsewhere" << "" << "";
        QTest::newRow("301 not followed")
            << int(Plain) << HttpCannedResponse::redirect(301, "/client/moved.xml") << 1
            << "Moved Permanently" << "" << "";
        // The body is well-formed, so state 1 can only come from the status. Unlike with a
        // redirect, the reason phrase must not appear in the debug output.
        QTest::newRow("404 is a reply error")
            << int(Plain) << HttpCannedResponse::withStatus(404, "Gone Fishing", "<site/>") << 1
            << noText << "Gone Fishing" << "";
        QTest::newRow("500 is a reply error")
            << int(Plain) << HttpCannedResponse::withStatus(500, "Broken Here", "<site/>") << 1
            << noText << "Broken Here" << "";

        // An empty body does reach the parser, unlike the error statuses above, and so leaves an
        // error line.
        QTest::newRow("empty body")
            << int(Plain) << HttpCannedResponse::ok("") << 1 << noText << ""
            << " LOG_ERROR [WSConfig::parse_site] load  file failed ";
        QTest::newRow("malformed body")
            << int(Plain) << HttpCannedResponse::ok("<site><plugins>") << 1 << "" << ""
            << " LOG_ERROR [WSConfig::parse_site] load <site><plugins> file failed ";
        // 6 bytes plus 400000 times 10 make 4000006, just under the reply limit of 4194304, so
        // this body is refused by the parser and not for its size.
        QTest::newRow("huge malformed body")
            << int(Plain) << HttpCannedResponse::ok("<site>" + QByteArray("<p a='1'/>").repeated(400000))
            << 1 << "" << "" << " LOG_ERROR [WSConfig::parse_site] load <site><p a='1'/><p a='1'/>";
        QTest::newRow("deeply nested body")
            << int(Plain)
            << HttpCannedResponse::ok(QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000))
            << 1 << "" << "" << " LOG_ERROR [WSConfig::parse_site] load <a><a><a>";
        QTest::newRow("body naming a local file")
            << int(Plain) << HttpCannedResponse::ok(m_localDocument.toUtf8()) << 1 << "" << ""
            << " LOG_ERROR [WSConfig::parse_site] load " + m_localDocument + " file failed ";

        HttpCannedResponse cut = document;
        cut.cutAfter = 20;
        QTest::newRow("connection cut in the body") << int(Plain) << cut << 1 << noText << "" << "";
        // 7 characters, the NUL and 3 more make 11. The length has to be given, since QByteArray
        // would otherwise stop at the NUL itself. Had the "<<<" been parsed, the document would
        // not be well-formed.
        QTest::newRow("text ends at a NUL byte")
            << int(Plain) << HttpCannedResponse::ok(QByteArray("<site/>\0<<<", 11)) << 0
            << "" << "" << kInfoLine;
    }

    void outcome()
    {
        QFETCH(int, transport);
        QFETCH(HttpCannedResponse, response);
        QFETCH(QString, debugHas);
        QFETCH(QString, debugLacks);
        QFETCH(QString, logLine);

        // Held by pointer because the constructor depends on the transport: without arguments for
        // plain HTTP, with a TLS configuration otherwise.
        std::unique_ptr<HttpTestServer> server;
        if (transport == Plain)
            server.reset(new HttpTestServer);
        else
            server.reset(new HttpTestServer((transport == Trusted ? m_trusted : m_untrusted).serverConfiguration()));
        QVERIFY(server->start());
        server->setRoute(kRequestPath, response);
        // The redirect target serves a valid document. Following the redirect would therefore show
        // as state 0 and as a second request.
        server->setRoute("/client/moved.xml", HttpCannedResponse::ok(kDocument));

        // Only the CA of the trusted certificate is passed in, whichever certificate the server
        // uses. The object stays until the end of the test.
        ScopedSslTrust trust(m_trusted.caCertificates());
        LogLineCapture &log = LogLineCapture::instance();
        log.clear();
        // The counter is read before the request, as the checks below work with differences and
        // not with totals.
        const auto queuedBefore = LogLineCapture::queuedCount();
        Outcome outcome;
        QStringList debug;
        {
            // The block ends the capture before the checks. The messages are copied out first
            // because the capturing object goes with it.
            MessageCapture messages;
            outcome = requestSite(server->baseUrl() + QStringLiteral("/client"), kDefaults);
            debug = messages.messages();
        }

        QTEST(outcome.state, "state");
        // Redirects are not followed and nothing ignores a certificate failure.
        QCOMPARE(server->requestCount(), transport == Untrusted ? 0 : 1);

        // qAsConst keeps the loop from detaching the list, which is not const through the captured
        // reference.
        auto anyContains = [&debug](const QString &text) {
            for (const QString &m : qAsConst(debug)) {
                if (m.contains(text))
                    return true;
            }
            return false;
        };
        // Shows at most 2000 characters on failure, as the messages may contain a reply of several
        // megabytes.
        if (!debugHas.isEmpty())
            QVERIFY2(anyContains(debugHas), qPrintable(debug.join('\n').left(2000)));
        if (!debugLacks.isEmpty())
            QVERIFY2(!anyContains(debugLacks), qPrintable(debug.join('\n').left(2000)));
        // QStringList::contains() compares whole entries, so this asks for a message that is
        // exactly the prefix, with no text behind it.
        if (outcome.state == 1 && logLine.isEmpty()) // failed before parsing: no text
            QVERIFY(debug.contains(QStringLiteral("xml data: ")));

        if (logLine.isEmpty()) {
            QCOMPARE(LogLineCapture::queuedCount(), queuedBefore);
        } else {
            // A success queues one line, the info line; a reply refused by the parser queues two.
            // Waiting for the last one first makes sure that the count is final.
            QVERIFY2(log.waitForLine(logLine), qPrintable(log.lines().join(QString()).left(2000)));
            // A refused reply: the parser's reason, then the reply's text.
            QCOMPARE(LogLineCapture::queuedCount(), queuedBefore + (outcome.state == 0 ? 1 : 2));
        }
        // If the info line were queued before the signal, the value taken in requestSite() would
        // be one higher.
        if (outcome.state == 0) // the result goes out before the line is logged
            QCOMPARE(outcome.queuedAtSignal, queuedBefore);
    }

    // A reply above the limit is refused as soon as its length or its bytes pass it, so that
    // no more than about the limit is ever held, whatever the framing; a document of exactly
    // the limit is taken.
    void replySize_data()
    {
        QTest::addColumn<HttpCannedResponse>("response");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("refusal"); // in the ERROR line, or empty

        const qint64 limit = QDownloadManager::kMaxReplyBytes;
        // Takes the response by value, so the one passed in keeps its own framing and can be used
        // for further rows.
        auto framed = [](HttpCannedResponse r, HttpCannedResponse::Framing framing) {
            r.framing = framing;
            return r;
        };
        // 64 << 20 is 67108864 bytes, sixteen times the limit.
        const HttpCannedResponse huge = HttpCannedResponse::generated(64 << 20);
        // The limit is written out as 4194304 here, so these rows have to be adapted when
        // kMaxReplyBytes changes.
        const QString refused = QStringLiteral("[QDownloadManager::readReply] site configuration refused: the reply %1 "
                                               "more than the limit of 4194304 bytes ");
        // A stated length allows a refusal before the body is read ("announces"). Chunked and
        // connection-delimited replies state none, so the bytes that arrive have to be counted
        // ("brings").
        const QString announces = refused.arg("announces");
        const QString brings = refused.arg("brings");
        QTest::newRow("64 MiB with its length") << huge << 1 << announces;
        QTest::newRow("64 MiB chunked") << framed(huge, HttpCannedResponse::Chunked) << 1 << brings;
        QTest::newRow("64 MiB ending with the connection")
            << framed(huge, HttpCannedResponse::CloseDelimited) << 1 << brings;
        // 64 KiB that inflate to 64 MiB: taken as it came (not asked for compressed), it is no XML.
        HttpCannedResponse deflated = HttpCannedResponse::ok(qCompress(QByteArray(64 << 20, '<'), 9).mid(4));
        // qCompress() puts a four-byte length before the zlib stream; mid(4) above removes it,
        // which leaves what the deflate coding expects.
        deflated.header("Content-Encoding", "deflate");
        QTest::newRow("compressed, 64 MiB inflated")
            << deflated << 1 << "[WSConfig::parse_site] xml error at line 1, column 1: ";

        // A document of exactly the limit (a comment fills it up) is taken; one byte more is not.
        QByteArray document = kDocument;
        const QByteArray head = "<!--", tail = "-->";
        // The filler is the limit less the document, the 4 characters of head and the 3 of tail,
        // so the sum is exactly the limit.
        document += head + QByteArray(int(limit) - document.size() - head.size() - tail.size(), 'x') + tail;
        QTest::newRow("a document of the limit, with its length") << HttpCannedResponse::ok(document) << 0 << "";
        QTest::newRow("a document of the limit, chunked")
            << framed(HttpCannedResponse::ok(document), HttpCannedResponse::Chunked) << 0 << "";
        // White space after the root element is allowed in XML, so the extra blank leaves the
        // document well-formed and only its size can cause the refusal.
        const HttpCannedResponse over = HttpCannedResponse::ok(document + ' ');
        QTest::newRow("a document one byte over, with its length") << over << 1 << announces;
        QTest::newRow("a document one byte over, chunked") << framed(over, HttpCannedResponse::Chunked) << 1 << brings;
        // A head that never ends is given up at its deadline (short here), before it grows far.
        QTest::newRow("a head that never ends")
            << HttpCannedResponse::endless() << 1
            << QStringLiteral("[QDownloadManager::requestSiteConfig] site configuration refused: no complete response head "
                              "within 300 ms ");
    }

    void replySize()
    {
        QFETCH(HttpCannedResponse, response);
        QFETCH(QString, refusal);
        HttpTestServer server;
        QVERIFY(server.start());
        server.setRoute(kRequestPath, response);
        LogLineCapture &log = LogLineCapture::instance();
        log.clear();
        // The 300 ms here and in the expected message of the endless row belong together. Other
        // rows pass 0.
        const ScopedHeadDeadline deadline(response.endlessHead ? 300 : 0);

        // The peak is reset just before the request, so that memory used by earlier rows does not
        // count.
        const qint64 before = ProcessMemory::resetPeak();
        QVERIFY(before > 0);
        Outcome outcome;
        {
            MessageCapture messages;
            outcome = requestSite(server.baseUrl() + QStringLiteral("/client"), kDefaults);
        }
        // In KiB. The bound below, 24 * 1024, is 24 MiB, so holding a reply of 64 MiB in full
        // would exceed it.
        const qint64 growth = ProcessMemory::peakKiB() - before;

        QTEST(outcome.state, "state");
        // Accepted documents need just the info line; the memory check below is for refused
        // replies.
        if (refusal.isEmpty()) {
            QVERIFY(log.waitForLine(kInfoLine));
            return;
        }
        // The limit and the pieces on their way: well below the reply.
        if (ProcessMemory::peaksAreMeaningful())
            QVERIFY2(growth < 24 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(growth)));
        QVERIFY2(log.waitForLine(QStringLiteral(" LOG_ERROR ") + refusal), qPrintable(log.lines().join(QString())));
    }

    void emptyHostUrlFails()
    {
        MessageCapture messages;
        // Expects 1 and not -1: even without a host the failure has to be signalled, or the caller
        // would wait for a result that never comes.
        QCOMPARE(requestSite(QString(), kDefaults).state, 1);
    }

private:
    // Its CA is the one that outcome() installs as trusted; the next member's is never installed,
    // so that certificate must be refused.
    TestCertificate m_trusted;
    TestCertificate m_untrusted;
    // Keeps the local document on disk as long as the test object exists; the directory is removed
    // with it.
    QTemporaryDir m_dir;
    QString m_localDocument;
};

// As the class is defined in this source file, the moc include has to follow it.
AW_TEST_CLASS(SiteRequestTest)
#include "siterequesttest.moc"
