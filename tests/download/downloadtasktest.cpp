/*
 * Runs real downloads against loopback HTTP and HTTPS servers and checks what a caller gets: the
 * future's results and progress, the rethrown exception and the files on disk. A test sets routes
 * on a server, starts a DownloadFileTask or, for several items, an ItemsTask on a pool thread, and
 * waitFor() turns the finished future into an Outcome that can be examined without a throw. init()
 * and cleanup() give each row a new plain server and folder, so request counts start at zero; the
 * certificate is shared by the rows.
 */
#include "download/abstracttask.h"
#include "download/authenticationrequiredexception.h"
#include "download/downloader.h"
#include "download/downloadfiletask.h"
#include "download/filetaskitem.h"
#include "download/filetaskresult.h"
#include "download/proxyfactory.h"
#include "download/storedinterfacememberfunctioncall0.h"
#include "download/taskexception.h"
#include "tests/support/brokenanswers.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/httptestserver.h"
#include "tests/support/messagecapture.h"
#include "tests/support/scopedssltrust.h"
#include "tests/support/testcertificate.h"
#include "tests/support/testregistry.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>
#include <optional>

using Payload::AuthenticationRequiredException;
using Payload::DownloadFileTask;
using Payload::FileTaskItem;
using Payload::FileTaskResult;

namespace {

// What a waiting caller sees of a finished run.
struct Outcome
{
    // Kept next to the copied error fields, because a failed run is still asked for its result
    // count, progress and canceled state, none of which throw.
    QFuture<FileTaskResult> future;
    bool threw = false;
    QString error; // message of the rethrown exception
    // Set when the run failed for want of credentials, null otherwise. Tests use it both to read
    // the fields and to prove the exception's type.
    std::shared_ptr<AuthenticationRequiredException> authentication;

    FileTaskResult result(int index = 0) const { return future.resultAt(index); }
};

// Blocks until the run is over. waitForFinished() rethrows on this thread the exception the run
// stored, and the two handlers turn it into fields. An exception of any other type isn't caught
// here and leaves the function.
Outcome waitFor(QFuture<FileTaskResult> future)
{
    Outcome outcome;
    outcome.future = future;
    try {
        future.waitForFinished();
    } catch (const AuthenticationRequiredException &e) {
        outcome.threw = true;
        outcome.error = e.message();
        // The caught object ends with the handler, so a clone is kept, owned by the shared
        // pointer. Sharing it also lets an Outcome be copied and returned.
        outcome.authentication.reset(e.clone());
    } catch (const Payload::TaskException &e) {
        outcome.threw = true;
        outcome.error = e.message();
    }
    return outcome;
}

// Downloads one item to its end. The task lives on this stack while a pool thread runs its
// execute(); that works because waitFor() returns only after the run has finished. A null
// authenticator means that the task gets none, which differs from one with an empty user.
Outcome download(const FileTaskItem &item, const QAuthenticator &taskAuthenticator = QAuthenticator())
{
    DownloadFileTask task(item);
    if (!taskAuthenticator.isNull())
        task.setAuthenticator(taskAuthenticator);
    return waitFor(QtConcurrent::run(&DownloadFileTask::execute, &task));
}

// Runs a Downloader over several items, as DownloadFileTask does over its one.
class ItemsTask : public Payload::AbstractTask<FileTaskResult>
{
public:
    explicit ItemsTask(const QList<FileTaskItem> &items) : m_items(items) {}

    void execute(QFutureInterface<FileTaskResult> &futureInterface) override
    {
        QEventLoop loop;
        Payload::Downloader downloader;
        // Connected before the downloads start, so that no finished() is missed. A quit() before
        // exec() has no effect, so the signal has to arrive while the loop runs, even where there
        // is nothing to do; noItemsFinishAtOnce() covers that case.
        QObject::connect(&downloader, &Payload::Downloader::finished, &loop, &QEventLoop::quit);
        downloader.runDownloads(futureInterface, m_items, nullptr);
        loop.exec();
    }

private:
    QList<FileTaskItem> m_items;
};

// Sends every request through one HTTP proxy.
class FixedProxyFactory : public Payload::ProxyFactory
{
public:
    explicit FixedProxyFactory(const QNetworkProxy &proxy) : m_proxy(proxy) {}
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return {m_proxy}; }
    // The clone is a new object with its own copy of the proxy, and it belongs to the caller.
    ProxyFactory *clone() const override { return new FixedProxyFactory(m_proxy); }

private:
    QNetworkProxy m_proxy;
};

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// A file that can't be opened reads as "<missing>", so that a comparison with an empty or expected
// content fails visibly rather than taking an absent file for an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QAuthenticator credentials(const QString &user, const QString &password)
{
    QAuthenticator authenticator;
    authenticator.setUser(user);
    authenticator.setPassword(password);
    return authenticator;
}

QByteArray sha1(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha1);
}

} // namespace

class DownloadTaskTest : public QObject
{
    Q_OBJECT

private:
    // Made at first use by certificate() and left alone by cleanup(), so the rows that need TLS
    // share one certificate.
    std::unique_ptr<TestCertificate> m_certificate;
    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<HttpTestServer> m_tlsServer;
    // A member rather than a local of serverFor(), because the trust has to last through the
    // download that follows the call.
    std::unique_ptr<ScopedSslTrust> m_tlsTrust;
    std::unique_ptr<QTemporaryDir> m_dir;

    HttpTestServer &server() { return *m_server; }
    QString url(const QString &path) const { return m_server->url(path).toString(); }
    // Builds the path without creating anything, so a test can still check that no file is there.
    QString target(const QString &name = "file.bin") const { return m_dir->filePath(name); }

    const TestCertificate &certificate()
    {
        if (!m_certificate)
            m_certificate.reset(new TestCertificate);
        return *m_certificate;
    }

    // The plain server, or a TLS server whose authority is trusted for the test; null on failure.
    HttpTestServer *serverFor(bool tls)
    {
        if (!tls)
            return m_server.get();
        if (!certificate().isValid()) {
            qWarning().noquote() << certificate().errorString();
            return nullptr;
        }
        // Each call replaces the TLS server of an earlier one. The trust is added last, once the
        // server is up, so a failed start leaves none behind from this call.
        m_tlsServer.reset(new HttpTestServer(certificate().serverConfiguration()));
        if (!m_tlsServer->start())
            return nullptr;
        m_tlsTrust.reset(new ScopedSslTrust(certificate().caCertificates()));
        return m_tlsServer.get();
    }

private slots:
    void init()
    {
        // Qt Test calls init() before each data row too, so exact request counts in the tests hold
        // for one row alone.
        m_server.reset(new HttpTestServer);
        QVERIFY(m_server->start());
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        // Undoes serverFor() in reverse: the trust goes first, then the servers. The temporary
        // folder goes last and takes the downloaded files with it.
        m_tlsTrust.reset();
        m_tlsServer.reset();
        m_server.reset();
        m_dir.reset();
    }

    void plainDownload_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void plainDownload()
    {
        QFETCH(bool, tls);
        HttpTestServer *host = serverFor(tls);
        QVERIFY(host);
        const qint64 size = 300000;
        host->setRoute("/pkg/a.7z", HttpCannedResponse::generated(size));
        const QString source = host->url("/pkg/a.7z").toString();

        const Outcome outcome = download(FileTaskItem(source, target()));

        QVERIFY2(!outcome.threw, qPrintable(outcome.error));
        QVERIFY(!outcome.future.isCanceled());
        // One item gives one result. The checks that follow read it by key: path, digest, mismatch
        // flag and the item it came from.
        QCOMPARE(outcome.future.resultCount(), 1);
        const FileTaskResult result = outcome.result();
        QCOMPARE(result.value(Payload::TargetFile).toString(), target());
        QCOMPARE(result.value(Payload::Checksum).toByteArray(), HttpCannedResponse::generatedSha1(size));
        // The item names no expected checksum, and that must not count as a mismatch.
        QCOMPARE(result.value(Payload::ChecksumMismatch).toBool(), false);
        QCOMPARE(result.value(Payload::TaskItem).value<FileTaskItem>().source(), source);
        QVERIFY(readFile(target()) == HttpCannedResponse::generatedBytes(0, size));
        QCOMPARE(outcome.future.progressMinimum(), 0); // the range is the item count...
        QCOMPARE(outcome.future.progressMaximum(), 1);
        QCOMPARE(outcome.future.progressValue(), 100); // ...the values are percentages
        // 300000 bytes divided by 1024 are 292.97 KB, and a finished transfer shows the same
        // figure on both sides. What follows the bracket isn't compared.
        QVERIFY2(outcome.future.progressText().startsWith("292.97 of 292.97 KB ("),
                 qPrintable(outcome.future.progressText()));
        // The file is fetched with a single GET: no HEAD request before it and no second attempt.
        QCOMPARE(host->requestCount(), 1);
        QCOMPARE(host->requests().first().method, QByteArray("GET"));
    }

    // A server that compresses what the client accepts: the package is asked for as it is, so the
    // length check holds and the file holds the package's own bytes. A server that encodes the body
    // although it was not asked to is refused, and nothing is written.
    void compressingServer_data()
    {
        // The enum values travel through the table as int and are cast back in
        // compressingServer().
        QTest::addColumn<int>("compression");
        QTest::addColumn<int>("framing");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("status");
        QTest::newRow("gzip when accepted, length") << int(HttpCannedResponse::GzipWhenAccepted)
                                                   << int(HttpCannedResponse::ContentLength) << true << 200;
        QTest::newRow("gzip when accepted, chunked") << int(HttpCannedResponse::GzipWhenAccepted)
                                                    << int(HttpCannedResponse::Chunked) << true << 200;
        QTest::newRow("gzip always") << int(HttpCannedResponse::GzipAlways)
                                     << int(HttpCannedResponse::ContentLength) << false << 200;
        // An error page is reported as the error, however it is sent.
        QTest::newRow("gzip always, 404") << int(HttpCannedResponse::GzipAlways)
                                          << int(HttpCannedResponse::ContentLength) << false << 404;
    }

    void compressingServer()
    {
        QFETCH(int, compression);
        QFETCH(int, framing);
        QFETCH(bool, accepted);
        QFETCH(int, status);
        HttpTestServer *host = serverFor(true);
        QVERIFY(host);
        // Text-like, so that gzip shrinks it a lot.
        QByteArray package;
        // Adds numbered lines until 400000 bytes are reached. The repetitive text makes the packed
        // and unpacked lengths differ widely, so a length check against the wrong one can't pass
        // by chance.
        for (int i = 0; package.size() < 400000; ++i)
            package += "line " + QByteArray::number(i) + " of the package\n";
        HttpCannedResponse answer = HttpCannedResponse::ok(package);
        answer.compression = HttpCannedResponse::Compression(compression);
        answer.framing = HttpCannedResponse::Framing(framing);
        answer.status = status;
        host->setRoute("/pkg/a.7z", answer);
        const QString source = host->url("/pkg/a.7z").toString();

        const Outcome outcome = download(FileTaskItem(source, target()));

        QCOMPARE(host->requestCount(), 1);
        if (accepted) {
            QVERIFY2(!outcome.threw, qPrintable(outcome.error));
            QCOMPARE(outcome.future.resultCount(), 1);
            QCOMPARE(outcome.result().value(Payload::TargetFile).toString(), target());
            // The digest is compared with that of the uncompressed package, and the file with its
            // bytes, so neither may have seen gzip data.
            QCOMPARE(outcome.result().value(Payload::Checksum).toByteArray(), sha1(package));
            QVERIFY(readFile(target()) == package);
            if (framing == HttpCannedResponse::ContentLength) // counted against the announced length
                QCOMPARE(outcome.future.progressValue(), 100);
        } else if (status == 404) {
            QVERIFY(outcome.threw);
            // The 404 row is encoded too, yet the text must be that of the network error and not
            // of the refusal: the status has to be judged before the encoding.
            QVERIFY2(outcome.error.startsWith(QString("Network error while downloading '%1': ").arg(source)),
                     qPrintable(outcome.error));
            QCOMPARE(outcome.future.resultCount(), 0);
        } else {
            QVERIFY(outcome.threw);
            QCOMPARE(outcome.error, QString("Download of '%1' refused: the server sent it encoded as \"gzip\", although "
                                            "only the file's own bytes were asked for.")
                                        .arg(source));
            QCOMPARE(outcome.future.resultCount(), 0);
            QVERIFY(!QFileInfo::exists(target()));
        }
        // Left alone, Qt asks for gzip by itself and unpacks the answer unseen, and the received
        // bytes no longer agree with the announced length. Setting the header to identity turns
        // that off.
        QCOMPARE(host->requests().first().header("Accept-Encoding"), QByteArray("identity"));
    }

    // Certificate checks stay on: a server whose authority is not trusted is refused.
    void untrustedCertificateRefused()
    {
        QVERIFY2(certificate().isValid(), qPrintable(certificate().errorString()));
        // A server of the test's own instead of serverFor(true), which would add the authority to
        // the trusted ones and so remove the very case under test.
        HttpTestServer secure(certificate().serverConfiguration());
        QVERIFY(secure.start());
        secure.setRoute("/a.7z", HttpCannedResponse::ok("data"));
        const QString source = secure.url("/a.7z").toString();

        const Outcome outcome = download(FileTaskItem(source, target()));

        QVERIFY(outcome.threw);
        QVERIFY2(outcome.error.startsWith(QString("Network error while downloading '%1': ").arg(source)),
                 qPrintable(outcome.error));
        QCOMPARE(outcome.future.resultCount(), 0);
        QVERIFY(!QFile::exists(target()));
    }

    // A completed transfer counts 100, a running one its percentage (0 without a length), and
    // the sum is divided by the number of items. The second item starts late so that the first
    // has completed by then.
    void parallelProgress_data()
    {
        QTest::addColumn<HttpCannedResponse>("second");
        QTest::addColumn<int>("progress");
        QTest::addColumn<int>("results");
        QTest::addColumn<bool>("failed");

        HttpCannedResponse whole = HttpCannedResponse::generated(100000);
        // The 300 ms let the 1000 bytes of the first item arrive completely, so its share is a
        // settled 100 when the second begins.
        whole.delayMs = 300;
        HttpCannedResponse half = whole;
        half.cutAfter = 50000;
        HttpCannedResponse unannounced = whole;
        unannounced.framing = HttpCannedResponse::Chunked;

        QTest::newRow("both complete") << whole << 100 << 2 << false;
        // The first counts 100 and the second stops at 50000 of 100000 bytes, which is 50: (100 +
        // 50) / 2 = 75. The finished item keeps its result although the run fails.
        QTest::newRow("second fails halfway") << half << 75 << 1 << true;
        // Both files arrive, but the second adds 0 because its length was never announced: (100 +
        // 0) / 2 = 50.
        QTest::newRow("second without length") << unannounced << 50 << 2 << false;
    }

    void parallelProgress()
    {
        QFETCH(HttpCannedResponse, second);
        QFETCH(int, progress);
        QFETCH(int, results);
        QFETCH(bool, failed);

        server().setRoute("/first", HttpCannedResponse::generated(1000));
        server().setRoute("/second", second);
        ItemsTask task({FileTaskItem(url("/first"), target("first")),
                        FileTaskItem(url("/second"), target("second"))});
        const Outcome outcome = waitFor(QtConcurrent::run(&ItemsTask::execute, &task));

        QCOMPARE(outcome.threw, failed);
        QCOMPARE(outcome.future.progressValue(), progress);
        QCOMPARE(outcome.future.resultCount(), results);
        if (!failed) { // a future that holds an exception throws it on every result read
            // Result 0 belongs to the first item because results come in the order of completion,
            // which the delay fixes here.
            QCOMPARE(outcome.result(0).value(Payload::TargetFile).toString(), target("first"));
            QCOMPARE(outcome.result(1).value(Payload::TargetFile).toString(), target("second"));
        }
        // A cut transfer leaves nothing of itself.
        if (failed)
            QVERIFY(!QFileInfo::exists(target("second")));
        else
            QCOMPARE(QFileInfo(target("second")).size(), qint64(100000));
    }

    // Two bodies of several MiB arriving side by side pass the writer's ring many times over,
    // interleaved: each file and digest must still hold exactly its own data, in order.
    void parallelLargeBodies()
    {
        QByteArray random(3 << 20, Qt::Uninitialized);
        QRandomGenerator generator(5);
        // fillRange() works on 32-bit words, so the 3 MiB are handed over as 786432 of them and no
        // byte is left unset. The fixed seed gives the same data on each run.
        generator.fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
        const qint64 generatedSize = (5 << 20) + 12345; // not a whole number of chunks
        HttpCannedResponse first = HttpCannedResponse::ok(random);
        HttpCannedResponse second = HttpCannedResponse::generated(generatedSize);
        for (HttpCannedResponse *response : {&first, &second}) {
            // Sending both bodies in small steps keeps them under way at the same time; sent at
            // full speed, one might be over before the other begins.
            response->trickleBytes = 200000;
            response->trickleMs = 2;
        }
        server().setRoute("/random", first);
        server().setRoute("/generated", second);

        ItemsTask task({FileTaskItem(url("/random"), target("random")),
                        FileTaskItem(url("/generated"), target("generated"))});
        const Outcome outcome = waitFor(QtConcurrent::run(&ItemsTask::execute, &task));

        QVERIFY2(!outcome.threw, qPrintable(outcome.error));
        QCOMPARE(outcome.future.resultCount(), 2);
        // Which body ends first isn't fixed, so the digests are looked up by target file and not
        // by result index.
        QHash<QString, QByteArray> digests;
        for (int i = 0; i < 2; ++i) {
            const FileTaskResult result = outcome.result(i);
            digests.insert(result.value(Payload::TargetFile).toString(),
                           result.value(Payload::Checksum).toByteArray());
        }
        QCOMPARE(digests.value(target("random")), sha1(random));
        QCOMPARE(digests.value(target("generated")), HttpCannedResponse::generatedSha1(generatedSize));
        // The file is checked apart from the digest: data may be hashed correctly and still reach
        // the disk in the wrong order.
        QVERIFY(readFile(target("random")) == random);
        QVERIFY(readFile(target("generated")) == HttpCannedResponse::generatedBytes(0, generatedSize));
        QCOMPARE(outcome.future.progressValue(), 100);
    }

    // Without a length the transfer counts 0, and the progress is the run's own from the first
    // chunk on: the future must not count its results as progress instead.
    void progressWithoutLength()
    {
        HttpCannedResponse unannounced = HttpCannedResponse::generated(100000);
        // Chunked framing announces no total, so there is nothing to take a percentage of.
        unannounced.framing = HttpCannedResponse::Chunked;
        server().setRoute("/a", unannounced);

        const Outcome outcome = download(FileTaskItem(url("/a"), target()));

        QVERIFY2(!outcome.threw, qPrintable(outcome.error));
        QCOMPARE(outcome.future.resultCount(), 1);
        // The run has one result, so a future that counted results as progress would show 1 here.
        QCOMPARE(outcome.future.progressValue(), 0);
        QCOMPARE(QFileInfo(target()).size(), qint64(100000));
    }

    // A body is complete only where its end is known: its length or the chunked end reached.
    // One that just ends with the connection cannot be told from one cut short, with or
    // without the TLS close alert (Qt does not tell them apart), so it fails. (No row for a
    // chunked body cut short: Qt 5.15 at times takes one as complete when the close arrives
    // together with the data.)
    void bodyEndMustBeKnown_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("framing");
        QTest::addColumn<qint64>("cutAfter");
        QTest::addColumn<bool>("closeAlert");
        QTest::addColumn<QString>("error"); // prefix, %1 the source; empty: complete
        const int length = HttpCannedResponse::ContentLength;
        const int chunked = HttpCannedResponse::Chunked;
        const int none = HttpCannedResponse::CloseDelimited;
        const QString network = "Network error while downloading '%1': ";
        const QString unknownEnd = "Download of '%1' cannot be told complete: the server announced "
                                   "neither a length nor a chunked body.";
        for (const bool tls : {false, true}) {
            const QString scheme = tls ? "https, " : "http, ";
            // A cutAfter of -1 means that the body is sent whole; 40000 cuts the 100000 bytes
            // short.
            QTest::newRow(qPrintable(scheme + "length, whole")) << tls << length << qint64(-1) << true << QString();
            QTest::newRow(qPrintable(scheme + "chunked, whole")) << tls << chunked << qint64(-1) << true << QString();
            QTest::newRow(qPrintable(scheme + "length, cut")) << tls << length << qint64(40000) << true << network;
            QTest::newRow(qPrintable(scheme + "no length, whole")) << tls << none << qint64(-1) << true << unknownEnd;
            // The same text as for the whole body above: with no announced end, the receiver can't
            // see that 60000 bytes are lacking.
            QTest::newRow(qPrintable(scheme + "no length, cut")) << tls << none << qint64(40000) << true << unknownEnd;
        }
        // The TCP stream ends without the TLS close alert.
        QTest::newRow("https, length, whole, no alert") << true << length << qint64(-1) << false << QString();
        // The chunked body carries its own end mark, so the transfer is complete before the
        // missing alert could matter.
        QTest::newRow("https, chunked, whole, no alert") << true << chunked << qint64(-1) << false << QString();
        QTest::newRow("https, length, cut, no alert") << true << length << qint64(40000) << false << network;
        QTest::newRow("https, no length, cut, no alert") << true << none << qint64(40000) << false << unknownEnd;
    }

    void bodyEndMustBeKnown()
    {
        QFETCH(bool, tls);
        QFETCH(int, framing);
        QFETCH(qint64, cutAfter);
        QFETCH(bool, closeAlert);
        QFETCH(QString, error);
        HttpTestServer *host = serverFor(tls);
        QVERIFY(host);
        HttpCannedResponse response = HttpCannedResponse::generated(100000);
        response.framing = HttpCannedResponse::Framing(framing);
        response.cutAfter = cutAfter;
        response.tlsCloseAlert = closeAlert;
        host->setRoute("/client.run", response);
        const QString source = host->url("/client.run").toString();

        const Outcome outcome = download(FileTaskItem(source, target()));

        // An empty text marks the rows that must succeed. The digest is enough there, as it covers
        // content and length at once.
        if (error.isEmpty()) {
            QVERIFY2(!outcome.threw, qPrintable(outcome.error));
            QCOMPARE(outcome.future.resultCount(), 1);
            QCOMPARE(outcome.result().value(Payload::Checksum).toByteArray(),
                     HttpCannedResponse::generatedSha1(100000));
            return;
        }
        QVERIFY(outcome.threw);
        // Only the beginning is compared, because the network error goes on with Qt's own wording.
        QVERIFY2(outcome.error.startsWith(error.arg(source)), qPrintable(outcome.error));
        QCOMPARE(outcome.future.resultCount(), 0);
    }

    // Only a 200 answer whose length, if announced, reads as one number and was received whole
    // is the file; every other answer fails the run and leaves nothing at the target. Lengths
    // given twice (or merged into one header) count when they agree.
    void onlyTheWholeFileCounts_data()
    {
        QTest::addColumn<QString>("answer"); // a BrokenAnswers name, or a whole file's answer
        QTest::newRow("whole") << "whole";
        QTest::newRow("merged lengths that agree, whole") << "merged, whole";
        QTest::newRow("two lengths that agree, whole") << "two, whole";
        // Each name becomes a row of its own, so an answer added to BrokenAnswers is tested here
        // without a change to this table.
        for (const QString &name : BrokenAnswers::names())
            QTest::newRow(qPrintable(name)) << name;
    }

    void onlyTheWholeFileCounts()
    {
        QFETCH(QString, answer);
        HttpTestServer *host = serverFor(true);
        QVERIFY(host);
        const QByteArray body = HttpCannedResponse::generatedBytes(0, 167080);
        const QByteArray size = QByteArray::number(body.size());
        // The good rows differ in their length header alone: "merged, whole" gives one value
        // "167080,167080", and "two, whole" sets the header twice with 167080. Any other name is
        // left to BrokenAnswers::serve().
        if (answer == "whole")
            host->setRoute("/new.run", HttpCannedResponse::ok(body));
        else if (answer == "merged, whole")
            host->setRoute("/new.run", HttpCannedResponse::ok(body).header("Content-Length", size + "," + size));
        else if (answer == "two, whole")
            host->setRoute("/new.run", HttpCannedResponse::ok(body).header("Content-Length", size).header("Content-Length", size));
        else
            BrokenAnswers::serve(*host, "/new.run", body, 60000, answer);
        const QString source = host->url("/new.run").toString();

        const Outcome outcome = download(FileTaskItem(source, target()));

        // The good rows are recognised by the end of their name, so a broken answer must not be
        // given a name that ends in "whole".
        if (answer.endsWith("whole")) {
            QVERIFY2(!outcome.threw, qPrintable(outcome.error));
            QCOMPARE(outcome.future.resultCount(), 1);
            QVERIFY(readFile(target()) == body);
            return;
        }
        QVERIFY(outcome.threw);
        QVERIFY2(outcome.error.startsWith(BrokenAnswers::failure(answer, source)), qPrintable(outcome.error));
        QCOMPARE(outcome.future.resultCount(), 0);
        // An answer that isn't the file must not leave its body under the file's name, where a
        // later step could take it for the download.
        QVERIFY(!QFileInfo::exists(target()));
    }

    void noItemsFinishAtOnce()
    {
        // With an empty list no transfer exists whose end could finish the run, so the downloader
        // has to report the end by itself; otherwise execute() would stay in its event loop and
        // this test would hang.
        ItemsTask task({});
        const Outcome outcome = waitFor(QtConcurrent::run(&ItemsTask::execute, &task));
        QVERIFY(!outcome.threw);
        QVERIFY(outcome.future.isFinished());
        QCOMPARE(outcome.future.resultCount(), 0);
    }

    // The file written for the redirect response is removed; B goes to the same target.
    void redirect_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("B has a body") << QByteArray("content of b");
        QTest::newRow("B is empty") << QByteArray();
    }

    void redirect()
    {
        QFETCH(QByteArray, body);
        HttpCannedResponse moved = HttpCannedResponse::redirect(302, server().url("/b").toEncoded());
        // The redirect answer gets a body so that there is something to write at the target before
        // the second request; without it the clean-up would have nothing to prove.
        moved.body = "moved to b, a body long enough to be written";
        server().setRoute("/a", moved);
        server().setRoute("/b", HttpCannedResponse::ok(body));

        const Outcome outcome = download(FileTaskItem(url("/a"), target()));

        QVERIFY2(!outcome.threw, qPrintable(outcome.error));
        QCOMPARE(outcome.future.resultCount(), 1);
        const FileTaskResult result = outcome.result();
        // The result's item names the address that delivered the data, /b, and not the one asked
        // for first, while its target is unchanged.
        QCOMPARE(result.value(Payload::TaskItem).value<FileTaskItem>().source(), url("/b"));
        QCOMPARE(result.value(Payload::TaskItem).value<FileTaskItem>().target(), target());
        QCOMPARE(result.value(Payload::Checksum).toByteArray(), sha1(body));
        // An empty final body creates no file, so anything found at the target would be the text
        // of the redirect answer.
        if (body.isEmpty()) {
            QVERIFY(!QFile::exists(target()));
            QCOMPARE(result.value(Payload::TargetFile).toString(), QString());
        } else {
            QCOMPARE(readFile(target()), body);
        }
        QCOMPARE(server().requestCount(), 2);
    }

    void redirectLoop_data()
    {
        QTest::addColumn<QStringList>("hops"); // route i redirects to route i + 1
        QTest::addColumn<QString>("repeated");
        QTest::newRow("A B C B") << QStringList{"/a", "/b", "/c", "/b"} << "/b";
        // The start address isn't held against the chain: /a leads to /b, the way back to /a is
        // followed, and the second redirect to /b ends it. Hence /b is reported and not /a.
        QTest::newRow("A B A B") << QStringList{"/a", "/b", "/a", "/b"} << "/b";
    }

    void redirectLoop()
    {
        QFETCH(QStringList, hops);
        QFETCH(QString, repeated);
        for (int i = 0; i + 1 < hops.size(); ++i) {
            // In the row A B A B the route /a is set twice, both times with the same redirect to
            // /b.
            server().setRoute(hops.at(i).toUtf8(),
                              HttpCannedResponse::redirect(302, server().url(hops.at(i + 1)).toEncoded()));
        }

        const Outcome outcome = download(FileTaskItem(url(hops.first()), target()));

        QVERIFY(outcome.threw);
        QCOMPARE(outcome.error, QString("Redirect loop detected for \"%1\".").arg(url(repeated)));
        QCOMPARE(outcome.future.resultCount(), 0);
        // The loop is noticed before the repeated address is asked again: A B C B has four hops
        // and makes three requests, to /a, /b and /c.
        QCOMPARE(server().requestCount(), hops.size() - 1);
    }

    // Redirects end: the 20th is still followed, the 21st fails the download.
    void redirectChainsEnd_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("followed");
        QTest::newRow("20 redirects") << 20 << true;
        QTest::newRow("21 redirects") << 21 << false;
    }

    void redirectChainsEnd()
    {
        QFETCH(int, hops);
        QFETCH(bool, followed);
        // Every hop leads to a new address, so no loop is seen.
        for (int i = 0; i < hops; ++i) {
            // Address i points to i + 1, so with 20 hops /hop0 to /hop19 redirect and /hop20 holds
            // the file.
            server().setRoute("/hop" + QByteArray::number(i),
                              HttpCannedResponse::redirect(302, server().url(QString("/hop%1").arg(i + 1)).toEncoded()));
        }
        server().setRoute("/hop" + QByteArray::number(hops), HttpCannedResponse::ok("at last"));

        const Outcome outcome = download(FileTaskItem(url("/hop0"), target()));

        if (followed) {
            QVERIFY2(!outcome.threw, qPrintable(outcome.error));
            QCOMPARE(readFile(target()), QByteArray("at last"));
            QCOMPARE(server().requestCount(), hops + 1);
        } else {
            QVERIFY(outcome.threw);
            // The 21st redirect is the answer of /hop20, and the text names the address that sent
            // it, not /hop21 to which it points.
            QCOMPARE(outcome.error, QString("Too many redirects (more than 20) for \"%1\".").arg(url("/hop20")));
            QCOMPARE(outcome.future.resultCount(), 0);
            // One request for /hop0 and 20 for the redirects followed, /hop1 to /hop20; /hop21 is
            // never asked.
            QCOMPARE(server().requestCount(), 21);
            QVERIFY(!QFile::exists(target()));
        }
    }

    // Several items of one run, each redirected twice: every transfer ends with its own result,
    // while the run's bookkeeping grows and shrinks around them.
    void severalItemsRedirected()
    {
        // 13 fills the first table size of the standard library here: the first redirect
        // grows the map of transfers and rehashes it.
        const int count = 13;
        QList<FileTaskItem> items;
        for (int i = 0; i < count; ++i) {
            const QByteArray n = QByteArray::number(i);
            // Relative to its index, each item takes the way /a, /b, /c, and just the last step
            // has its own content, so a transfer mixed up with another shows in the file.
            server().setRoute("/a" + n, HttpCannedResponse::redirect(302, server().url("/b" + n).toEncoded()));
            server().setRoute("/b" + n, HttpCannedResponse::redirect(302, server().url("/c" + n).toEncoded()));
            server().setRoute("/c" + n, HttpCannedResponse::ok("content " + n));
            items << FileTaskItem(url("/a" + n), target("item" + n));
        }
        ItemsTask task(items);
        const Outcome outcome = waitFor(QtConcurrent::run(&ItemsTask::execute, &task));

        QVERIFY2(!outcome.threw, qPrintable(outcome.error));
        QCOMPARE(outcome.future.resultCount(), count);
        QSet<QString> sources;
        for (int i = 0; i < count; ++i) {
            const FileTaskItem item = outcome.result(i).value(Payload::TaskItem).value<FileTaskItem>();
            // Collected in a set because the results come in no fixed order. Thirteen different
            // sources mean that no item was reported twice and none was lost.
            sources << item.source();
            const QString n = QString::number(i);
            QCOMPARE(readFile(target("item" + n)), QByteArray("content ") + n.toLatin1());
        }
        QCOMPARE(sources.size(), count);
        // Three requests for each of 13 items, 39 in all: no step is left out or repeated.
        QCOMPARE(server().requestCount(), 3 * count);
        QCOMPARE(outcome.future.progressValue(), 100);
    }

    // Redirects lead only to HTTP(S), and never from HTTPS down to plain HTTP.
    void redirectTargetChecked_data()
    {
        QTest::addColumn<bool>("fromTls");
        QTest::addColumn<QString>("to"); // "file", "http" or "https"
        QTest::addColumn<bool>("followed");
        QTest::newRow("to a local file") << false << "file" << false;
        QTest::newRow("https to http") << true << "http" << false;
        QTest::newRow("http to https") << false << "https" << true;
    }

    void redirectTargetChecked()
    {
        QFETCH(bool, fromTls);
        QFETCH(QString, to);
        QFETCH(bool, followed);
        QVERIFY2(certificate().isValid(), qPrintable(certificate().errorString()));
        HttpTestServer secure(certificate().serverConfiguration());
        QVERIFY(secure.start());
        // The authority is trusted in all rows, so a refusal can't come from the certificate and
        // has to come from the check of the redirect.
        ScopedSslTrust trust(certificate().caCertificates());

        // A readable file with content, so that following the file address would really produce
        // data at the target and be seen below.
        QFile local(target("local.txt"));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write("local secret");
        local.close();

        // The two servers swap roles: the one that isn't the source is the destination, which
        // gives HTTPS to HTTP in one row and HTTP to HTTPS in another.
        HttpTestServer &from = fromTls ? secure : server();
        HttpTestServer &other = fromTls ? server() : secure;
        other.setRoute("/b", HttpCannedResponse::ok("content of b"));
        QString destination = to == "file" ? QUrl::fromLocalFile(local.fileName()).toString()
                                           : other.url("/b").toString();
        from.setRoute("/a", HttpCannedResponse::redirect(302, destination.toUtf8()));
        const QString source = from.url("/a").toString();

        const Outcome outcome = download(FileTaskItem(source, target()));

        if (followed) {
            QVERIFY2(!outcome.threw, qPrintable(outcome.error));
            QCOMPARE(readFile(target()), QByteArray("content of b"));
        } else {
            // The text is empty when nothing was thrown, so this comparison also proves that the
            // run failed.
            QCOMPARE(outcome.error, QString("Insecure redirect from \"%1\" to \"%2\" refused.")
                                        .arg(source, destination));
            QCOMPARE(outcome.future.resultCount(), 0);
            QVERIFY(!QFile::exists(target()));
            // The refusal comes before any connection is made, so the destination never learns of
            // the request.
            QCOMPARE(other.requestCount(), 0);
        }
    }

    void emptyBody()
    {
        server().setRoute("/empty", HttpCannedResponse::ok(QByteArray()));
        const Outcome outcome = download(FileTaskItem(url("/empty"), target()));

        QVERIFY(!outcome.threw);
        QCOMPARE(outcome.future.resultCount(), 1);
        const QVariant written = outcome.result().value(Payload::TargetFile);
        // The key has to be present with an empty string. A missing key would give an invalid
        // QVariant, whose toString() is empty too, so the string alone wouldn't tell the two
        // apart.
        QVERIFY(written.isValid());
        QCOMPARE(written.toString(), QString());
        // The well-known SHA-1 of no data: an empty download still gets a digest.
        QCOMPARE(outcome.result().value(Payload::Checksum).toByteArray().toHex(),
                 QByteArray("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
        QVERIFY(!QFile::exists(target()));
    }

    void noTargetKeepsATemporaryFile()
    {
        server().setRoute("/a", HttpCannedResponse::ok("temporary content"));
        // An empty target makes the downloader choose a file itself; its path is then known
        // through the result alone.
        const Outcome outcome = download(FileTaskItem(url("/a"), QString()));

        QVERIFY(!outcome.threw);
        const QString written = outcome.result().value(Payload::TargetFile).toString();
        QVERIFY(!written.isEmpty());
        QCOMPARE(QFileInfo(written).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QCOMPARE(readFile(written), QByteArray("temporary content"));
        // The file outlives the run and lies outside m_dir, so cleanup() won't remove it and the
        // test has to.
        QVERIFY(QFile::remove(written));
    }

    // A task that creates its targets anew writes into nothing that is there already: neither an
    // existing file nor a link (to a file, or dangling) is followed or overwritten.
    void newTargetsOnly_data()
    {
        QTest::addColumn<QString>("existing"); // what lies at the target: "nothing", "file", "link", "dangling link"
        QTest::newRow("nothing") << "nothing";
        QTest::newRow("file") << "file";
        QTest::newRow("link to a file") << "link";
        QTest::newRow("dangling link") << "dangling link";
    }

    void newTargetsOnly()
    {
        QFETCH(QString, existing);
        server().setRoute("/a", HttpCannedResponse::ok("fresh data"));
        const QString elsewhere = target("elsewhere.bin");
        if (existing == "file")
            QVERIFY(writeFile(target(), "earlier"));
        if (existing == "link") {
            QVERIFY(writeFile(elsewhere, "earlier"));
            QVERIFY(QFile::link(elsewhere, target()));
        }
        // The link is made while its destination doesn't exist. Opening it for writing in the
        // usual way would create that file, which is what the later check on the destination looks
        // for.
        if (existing == "dangling link")
            QVERIFY(QFile::link(elsewhere, target()));

        DownloadFileTask task(FileTaskItem(url("/a"), target()));
        // The setting belongs to the task, so the test builds its own rather than using
        // download(), which leaves the default.
        task.setNewTargetsOnly(true);
        const Outcome outcome = waitFor(QtConcurrent::run(&DownloadFileTask::execute, &task));

        if (existing == "nothing") {
            QVERIFY2(!outcome.threw, qPrintable(outcome.error));
            QCOMPARE(readFile(target()), QByteArray("fresh data"));
            return;
        }
        QVERIFY(outcome.threw);
        // All three cases give the same text, which names the target itself and not the file a
        // link leads to.
        QCOMPARE(outcome.error, QString("Target file \"%1\" already exists.").arg(target()));
        QCOMPARE(outcome.future.resultCount(), 0);
        if (existing == "file")
            QCOMPARE(readFile(target()), QByteArray("earlier"));
        if (existing == "link")
            QCOMPARE(readFile(elsewhere), QByteArray("earlier"));
        if (existing == "dangling link")
            QVERIFY(!QFileInfo::exists(elsewhere));
        // Reached by the rows that fail. Both kinds of link must still be links, so the run may
        // not have replaced them, and the plain file must still be a plain file.
        QVERIFY(QFileInfo(target()).isSymLink() == (existing != "file"));
    }

    void targetFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("prefix"); // %1: the target as the text shows it
        QTest::newRow("folder") << "folder" << "Target file \"%1\" already exists but is not a file.";
        QTest::newRow("missing folder") << "missing" << "Cannot open file \"%1\" for writing: ";
        QTest::newRow("write fails") << "full" << "Writing to file \"%1\" failed: ";
    }

    void targetFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, prefix);
        server().setRoute("/a", HttpCannedResponse::generated(200000));
        // Filled in the "full" row alone; the optional lets the limit begin after the set-up and
        // end at a chosen point.
        std::optional<FileSizeLimit> limit;

        QString path = target();
        QString shown = QDir::toNativeSeparators(path);
        if (kind == "folder") {
            QVERIFY(QDir(m_dir->path()).mkdir("folder"));
            path = shown = target("folder");
        } else if (kind == "missing") {
            path = target("missing/file.bin");
            shown = QDir::toNativeSeparators(path);
        } else {
            // The body has 200000 bytes, far more than the 4096 allowed, so the target opens
            // normally and a later write fails.
            limit.emplace(4096);
            QVERIFY(limit->isActive());
        }

        const Outcome outcome = download(FileTaskItem(url("/a"), path));
        // Lifted as soon as the run is over, so that it doesn't weigh on what the checks do.
        limit.reset();

        QVERIFY(outcome.threw);
        QVERIFY2(outcome.error.startsWith(prefix.arg(shown)), qPrintable(outcome.error));
        QCOMPARE(outcome.future.resultCount(), 0);
        if (kind == "folder")
            QVERIFY(QDir(path).isEmpty());
        // The part that fitted stays on disk after a failed write, unlike after a failed transfer,
        // where the target is removed.
        if (kind == "full")
            QCOMPARE(QFileInfo(path).size(), qint64(4096));
    }

    // The data received before the error goes with the failed transfer.
    void networkErrorAfterPartOfTheBody()
    {
        HttpCannedResponse cut = HttpCannedResponse::generated(100000);
        // 40000 of 100000 bytes arrive, enough for data to have reached the target before the
        // error.
        cut.cutAfter = 40000;
        server().setRoute("/a", cut);

        const Outcome outcome = download(FileTaskItem(url("/a"), target()));

        QVERIFY(outcome.threw);
        // Qt reports the cut as a network error, or (on a loaded machine, when the close is read
        // with the last data) as an end: then the missing bytes fail it.
        QVERIFY2(outcome.error.startsWith(QString("Network error while downloading '%1': ").arg(url("/a")))
                     || outcome.error.endsWith(QStringLiteral("40000 of the 100000 bytes announced arrived.")),
                 qPrintable(outcome.error));
        QVERIFY(outcome.error.endsWith('.'));
        // Storing an exception in a Qt 5 future also cancels it, so isCanceled() alone doesn't
        // tell a failure from a cancel; the exception does.
        QVERIFY(outcome.future.isCanceled());
        QCOMPARE(outcome.future.resultCount(), 0);
        QVERIFY(!QFileInfo::exists(target()));
    }

    void invalidSourceUrl()
    {
        // The bracket of the IPv6 address is never closed, so QUrl can't parse it and there is no
        // host to ask. The run has to end with an exception all the same.
        const Outcome outcome = download(FileTaskItem("http://[::1", target()));
        QVERIFY(outcome.threw);
        QVERIFY2(outcome.error.startsWith("Invalid source URL \""), qPrintable(outcome.error));
        QVERIFY(outcome.future.isCanceled());
        QCOMPARE(outcome.future.resultCount(), 0);
        QCOMPARE(outcome.future.progressValue(), 0);
    }

    void authentication_data()
    {
        QTest::addColumn<QString>("itemUser");
        QTest::addColumn<QString>("itemPassword");
        QTest::addColumn<QString>("taskUser");
        QTest::addColumn<QString>("taskPassword");
        QTest::addColumn<bool>("succeeds");

        QTest::newRow("no credentials") << "" << "" << "" << "" << false;
        QTest::newRow("item credentials") << "ann" << "secret" << "" << "" << true;
        QTest::newRow("task credentials") << "" << "" << "ann" << "secret" << true;
        // The task's credentials are wrong on purpose: if they were preferred to the item's, the
        // download would fail.
        QTest::newRow("item credentials win") << "ann" << "secret" << "bob" << "wrong" << true;
        // The server turns the credentials down and asks again. That second question has to end
        // the run, since the same answer would be refused without end.
        QTest::newRow("second challenge") << "ann" << "wrong" << "" << "" << false;
    }

    void authentication()
    {
        QFETCH(QString, itemUser);
        QFETCH(QString, itemPassword);
        QFETCH(QString, taskUser);
        QFETCH(QString, taskPassword);
        QFETCH(bool, succeeds);

        HttpCannedResponse guarded = HttpCannedResponse::ok("guarded content");
        guarded.user = "ann";
        guarded.password = "secret";
        guarded.realm = "downloads";
        server().setRoute("/a", guarded);

        FileTaskItem item(url("/a"), target());
        // The item's credentials travel inside the item under the Authenticator key, while the
        // task's are set on the task; the empty user leaves the key out.
        if (!itemUser.isEmpty())
            item.insert(Payload::Authenticator, QVariant::fromValue(credentials(itemUser, itemPassword)));
        const QAuthenticator taskAuthenticator =
            taskUser.isEmpty() ? QAuthenticator() : credentials(taskUser, taskPassword);

        const Outcome outcome = download(item, taskAuthenticator);

        if (succeeds) {
            QVERIFY2(!outcome.threw, qPrintable(outcome.error));
            QCOMPARE(readFile(target()), QByteArray("guarded content"));
            // The last request carries the credentials, which shows that the content came through
            // the login and not past it.
            QVERIFY(server().requests().last().hasHeader("Authorization"));
            return;
        }
        // Rethrown on this thread with its type and fields.
        QVERIFY(outcome.authentication);
        QCOMPARE(outcome.error, QString("downloads at 127.0.0.1"));
        QCOMPARE(outcome.authentication->type(), AuthenticationRequiredException::Server);
        const FileTaskItem reported = outcome.authentication->taskItem();
        QCOMPARE(reported.source(), url("/a"));
        // The exception's item carries an authenticator with the realm filled in, so a caller can
        // tell the user what to log in to and try again with the same item.
        const QAuthenticator asked = reported.value(Payload::Authenticator).value<QAuthenticator>();
        QCOMPARE(asked.realm(), QString("downloads"));
        QCOMPARE(outcome.future.resultCount(), 0);
    }

    // The loopback server plays the proxy: it sees the absolute URL as the request target.
    void proxy_data()
    {
        QTest::addColumn<bool>("asksForCredentials");
        QTest::newRow("through the proxy") << false;
        QTest::newRow("proxy asks for credentials") << true;
    }

    void proxy()
    {
        QFETCH(bool, asksForCredentials);
        HttpCannedResponse answer = HttpCannedResponse::ok("via proxy");
        if (asksForCredentials) {
            answer = HttpCannedResponse::withStatus(407);
            // The challenge header is what lets Qt ask for proxy credentials; the status 407 by
            // itself gives no scheme or realm.
            answer.header("Proxy-Authenticate", "Basic realm=\"proxy\"");
        }
        // The route is the whole address because a client sends it in that form to a proxy. The
        // host origin.test needs no name lookup here, as the connection goes to 127.0.0.1.
        server().setRoute("http://origin.test/a.7z", answer);

        DownloadFileTask task(FileTaskItem("http://origin.test/a.7z", target()));
        task.setProxyFactory(new FixedProxyFactory(
            QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", server().port())));
        const Outcome outcome = waitFor(QtConcurrent::run(&DownloadFileTask::execute, &task));

        // One request in both rows: with no proxy credentials at hand the question isn't answered
        // by a second try.
        QCOMPARE(server().requestCount(), 1);
        if (!asksForCredentials) {
            QVERIFY2(!outcome.threw, qPrintable(outcome.error));
            QCOMPARE(readFile(target()), QByteArray("via proxy"));
            return;
        }
        QVERIFY(outcome.authentication);
        QCOMPARE(outcome.error, QString("Proxy requires authentication."));
        QCOMPARE(outcome.authentication->type(), AuthenticationRequiredException::Proxy);
        // The exception names the proxy that asked, by host and port, so a caller knows where the
        // credentials belong.
        QCOMPARE(outcome.authentication->proxy().hostName(), QString("127.0.0.1"));
        QCOMPARE(outcome.authentication->proxy().port(), server().port());
        QCOMPARE(outcome.future.resultCount(), 0);
    }

    // A 401 Qt cannot answer (no challenge) must not pass for the file.
    void unauthorizedWithoutChallenge()
    {
        server().setRoute("/a", HttpCannedResponse::withStatus(401, QByteArray(), "no entry"));
        const Outcome outcome = download(FileTaskItem(url("/a"), target()));

        QVERIFY(outcome.threw);
        // A plain network error and not an authentication exception: there is no realm to name.
        QVERIFY2(outcome.error.startsWith(QString("Network error while downloading '%1': ").arg(url("/a"))),
                 qPrintable(outcome.error));
        QCOMPARE(outcome.future.resultCount(), 0);
    }

    // A failing "Updates.xml" of the item's own address (any case) is first noted in the debug
    // output; a redirect target or a query that names it is not. Noted or not, the transfer fails
    // and leaves nothing.
    void updatesXmlErrorsOnlyNoted_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("redirectTo"); // the 404 is here, or at `path` when empty
        QTest::addColumn<bool>("noted");
        QTest::newRow("Updates.xml") << "/repo/Updates.xml" << "" << true;
        QTest::newRow("mixed case") << "/repo/uPDATES.XmL" << "" << true;
        QTest::newRow("other file") << "/repo/Update.xml" << "" << false;
        QTest::newRow("named in the query") << "/repo/new.run?list=updates.xml" << "" << false;
        QTest::newRow("redirected to it") << "/repo/new.run" << "/mirror/Updates.xml" << false;
    }

    void updatesXmlErrorsOnlyNoted()
    {
        QFETCH(QString, path);
        QFETCH(QString, redirectTo);
        QFETCH(bool, noted);
        const QString failing = redirectTo.isEmpty() ? path : redirectTo;
        // The route is set by path alone, without the query, so the row with "?list=updates.xml"
        // is answered at /repo/new.run.
        server().setRoute(QUrl(failing).path().toUtf8(), HttpCannedResponse::withStatus(404, QByteArray(), "not here"));
        if (!redirectTo.isEmpty())
            server().setRoute(path.toUtf8(), HttpCannedResponse::redirect(302, redirectTo.toUtf8()));
        // Has to exist before the download starts, since it can hold just what is printed during
        // its lifetime.
        MessageCapture messages;

        const Outcome outcome = download(FileTaskItem(url(path), target()));

        // Built from the address that failed, which in the redirected row is the mirror's. The
        // same text is expected in the exception and, where noted, in the debug output.
        const QString text = QString("Network error while downloading '%1': ").arg(url(failing));
        QCOMPARE(messages.contains(text), noted);
        QVERIFY(outcome.threw);
        QVERIFY2(outcome.error.startsWith(text), qPrintable(outcome.error));
        QCOMPARE(outcome.future.resultCount(), 0);
        QVERIFY(!QFileInfo::exists(target()));
    }

    void checksum_data()
    {
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("mismatch");
        const QByteArray hex = sha1("checked content").toHex();
        QTest::newRow("lower-case hex") << hex << false;
        // The same digest in other letters is a mismatch: the comparison is made on the text, so
        // callers have to pass lower-case hex.
        QTest::newRow("upper-case hex") << hex.toUpper() << true;
        QTest::newRow("other") << QByteArray(40, '0') << true;
    }

    void checksum()
    {
        QFETCH(QByteArray, expected);
        QFETCH(bool, mismatch);
        server().setRoute("/a", HttpCannedResponse::ok("checked content"));
        FileTaskItem item(url("/a"), target());
        item.insert(Payload::Checksum, expected);

        const Outcome outcome = download(item);

        // A wrong checksum doesn't fail the run. The file stays and the result says so, which
        // leaves it to the caller to look at ChecksumMismatch before using the file.
        QVERIFY(!outcome.threw);
        QCOMPARE(outcome.result().value(Payload::ChecksumMismatch).toBool(), mismatch);
        QCOMPARE(readFile(target()), QByteArray("checked content"));
    }

    // Noticed at the next chunk: the run ends without an exception; the part stays on disk.
    void cancelWhileDataFlows()
    {
        HttpCannedResponse slow = HttpCannedResponse::generated(1000000);
        // 1000000 bytes in steps of 10000 with 10 ms between them take about a second, which
        // leaves time to cancel in the middle.
        slow.trickleBytes = 10000;
        slow.trickleMs = 10;
        server().setRoute("/slow", slow);

        DownloadFileTask task(FileTaskItem(url("/slow"), target()));
        QFuture<FileTaskResult> future = QtConcurrent::run(&DownloadFileTask::execute, &task);
        // Progress above 0 means that at least one percent, 10000 bytes, has come in, so the
        // cancel meets a transfer with data.
        QTRY_VERIFY_WITH_TIMEOUT(future.progressValue() > 0, 10000);
        future.cancel();
        const Outcome outcome = waitFor(future);

        QVERIFY2(!outcome.threw, qPrintable(outcome.error));
        QVERIFY(future.isCanceled());
        QCOMPARE(future.resultCount(), 0);
        const qint64 size = QFileInfo(target()).size();
        QVERIFY(size > 0 && size < 1000000);
        // The part on disk is an exact beginning of the body: nothing is missing or out of order
        // up to the point where the run stopped.
        QVERIFY(readFile(target()) == HttpCannedResponse::generatedBytes(0, size));
    }

    // With no data arriving, the once-a-second poll notices a cancel or a pause.
    void controlNoticedByThePoll_data()
    {
        QTest::addColumn<bool>("pause");
        QTest::addColumn<QString>("error");
        QTest::newRow("cancel") << false << "Network transfers canceled.";
        QTest::newRow("pause") << true << "Pause and resume not supported by network transfers.";
    }

    void controlNoticedByThePoll()
    {
        QFETCH(bool, pause);
        QFETCH(QString, error);
        HttpCannedResponse held = HttpCannedResponse::ok("late");
        // Ten seconds without data, far longer than the poll's one second, so the poll notices the
        // request before a chunk could.
        held.delayMs = 10000;
        server().setRoute("/held", held);

        DownloadFileTask task(FileTaskItem(url("/held"), target()));
        QFuture<FileTaskResult> future = QtConcurrent::run(&DownloadFileTask::execute, &task);
        // The control is given once the server has the request. Earlier, the run might not have
        // begun, which is the case canceledBeforeTheRunBegan() tests.
        QVERIFY(server().waitForRequests(1));
        if (pause)
            future.pause();
        else
            future.cancel();
        const Outcome outcome = waitFor(future);

        QCOMPARE(outcome.error, error);
        QVERIFY(future.isCanceled());
        // A pause is answered by ending the run, and the future must not stay paused afterwards.
        QVERIFY(!future.isPaused());
        QCOMPARE(future.resultCount(), 0);
        QVERIFY(!QFile::exists(target()));
    }

    void canceledBeforeTheRunBegan()
    {
        server().setRoute("/a", HttpCannedResponse::ok("data"));

        // Hold every pool thread so that the run stays queued while it is canceled.
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // Held by shared pointers that the lambdas copy, because a blocking job may still be using
        // a semaphore when this function returns.
        auto started = std::make_shared<QSemaphore>();
        auto release = std::make_shared<QSemaphore>();
        for (int i = 0; i < threads; ++i) {
            pool->start([started, release] {
                started->release();
                release->acquire();
            });
        }
        // Waits until all the jobs run: with 4 threads it takes 4 releases. From then on no thread
        // is free, and the download queued next can't start.
        started->acquire(threads);

        DownloadFileTask task(FileTaskItem(url("/a"), target()));
        QFuture<FileTaskResult> future = QtConcurrent::run(&DownloadFileTask::execute, &task);
        future.cancel();
        // Comes after the cancel, so the run is already canceled when a thread picks it up. The
        // jobs have to be let go before waitFor(), which would otherwise wait for a run that has
        // no thread.
        release->release(threads);
        const Outcome outcome = waitFor(future);

        QVERIFY(!outcome.threw);
        QVERIFY(future.isCanceled());
        QCOMPARE(future.resultCount(), 0);
        QVERIFY(!QFile::exists(target()));
    }
};

AW_TEST_CLASS(DownloadTaskTest)

#include "downloadtasktest.moc"
