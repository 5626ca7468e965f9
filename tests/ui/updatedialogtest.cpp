#include "resources/resourcebundle.h"
#include "tests/support/brokenanswers.h"
#include "tests/support/httptestserver.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/processmemory.h"
#include "tests/support/scopedheaddeadline.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"
#include "tests/support/trustedtestserver.h"
#include "tests/ui/modalresponder.h"
#include "ui/appexit.h"
#include "ui/terminationsignals.h"
#include "ui/updatedialog.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>

namespace {

// Collects the exit codes the dialog asks for, without ending the test process.
class ExitRecorder
{
public:
    ExitRecorder()
        : m_previous(setAppExitHandler([this](int code) { codes << code; }))
    {
    }
    ~ExitRecorder() { setAppExitHandler(m_previous); }

    QList<int> codes;

private:
    AppExitHandler m_previous;
};

const QString kUpdated =
    QStringLiteral("message|Prompt Information|OK|Update successfully, click ok button to start new program!");

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The download's own file beside `target` in `folder`, or empty.
QString partFile(const QString &folder, const QString &target)
{
    const QStringList parts = QDir(folder).entryList({target + QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
    return parts.size() == 1 ? QDir(folder).filePath(parts.first()) : QString();
}

// Everything in `folder`, hidden entries too.
QStringList entriesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// An installer of 4 MiB that arrives slowly enough to act while it flows.
HttpCannedResponse slowDownload()
{
    HttpCannedResponse slow = HttpCannedResponse::generated(4 << 20);
    slow.trickleBytes = 40000;
    slow.trickleMs = 20;
    return slow;
}

} // namespace

class UpdateDialogTest : public QObject
{
    Q_OBJECT

    QStringList m_seen;

    ModalResponder *respond(const QStringList &answers)
    {
        m_seen.clear();
        auto *responder = new ModalResponder(answers, [this](const QString &line) { m_seen << line; }, this);
        responder->start();
        return responder;
    }

private slots:
    void initTestCase() { initResourceBundle(); }

    void form()
    {
        UpdateDialog dialog(QStringLiteral("http://127.0.0.1:1/x"), QStringLiteral("/nonexistent/x"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Update"));
        QCOMPARE(dialog.size(), QSize(426, 124));
        QVERIFY(dialog.findChild<QWidget *>(QStringLiteral("widgetTitle"))->isHidden());
        QVERIFY(!dialog.windowIcon().isNull());
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("Download Progress:"));
        QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("btn_cancel"))->text(), QStringLiteral("Cancel"));
        auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("downloadProgress"));
        QCOMPARE(bar->value(), 24);
        QCOMPARE(bar->maximumHeight(), 12);
    }

    // A successful download: the bar starts at 0 (not the form's 24). The new installer is started
    // first; the success text comes only when it runs, and then OK or Esc just ends the program.
    // A file that cannot run is told instead, with the system's reason, also in an ERROR line.
    void downloadedThenStarted_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("reason"); // empty: it runs

        // Leaves a mark beside itself; padded so that the download takes a few chunks.
        const QByteArray standIn = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\nexit 0\n#"
                                   + QByteArray(100000, 'u') + "\n";
        QTest::newRow("runs, OK") << standIn << "ok" << QString();
        QTest::newRow("runs, Esc") << standIn << "esc" << QString();
        QTest::newRow("a Windows program") << QByteArray("MZ\x90\x00\x03\x00\x00\x00", 8) + TestFiles::noise(60000, 3)
                                           << "ok" << "Exec format error";
        QTest::newRow("random bytes") << TestFiles::noise(100000, 11) << "esc" << "Exec format error";
    }

    void downloadedThenStarted()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, answer);
        QFETCH(QString, reason);
        TrustedTestServer https;
        QVERIFY2(https.start(), qPrintable(https.errorString()));
        HttpTestServer &server = https.server();
        server.setRoute("/new.run", HttpCannedResponse::ok(body));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("new.run"));

        LogLineCapture::instance().clear();
        ExitRecorder exits;
        const std::unique_ptr<ModalResponder> responder(respond({answer}));
        UpdateDialog dialog(server.url(QStringLiteral("/new.run")).toString(), target);
        dialog.startDownload();
        auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("downloadProgress"));
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->maximum(), 100);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(exits.codes, QList<int>{0}, 10000);
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        QCOMPARE(responder->remaining(), QStringList());

        if (reason.isEmpty()) {
            QCOMPARE(m_seen, QStringList{QStringLiteral(
                                 "message|Prompt Information|OK|Update successfully, click ok button to start new program!")});
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("started.txt"))), 10000);
        } else {
            QCOMPARE(m_seen, QStringList{QStringLiteral("message|Prompt Information|OK|The update could not be started: ")
                                         + reason});
            QVERIFY(LogLineCapture::instance().waitForLine(
                QStringLiteral("LOG_ERROR [UpdateDialog::startInstaller] %1 could not be started: %2 ").arg(target, reason)));
        }
    }

    // A download that cannot be used says so, with the reason, on a message and in an ERROR line,
    // and ends with 0 once the message is answered; nothing is started. An HTTPS download
    // redirected to plain HTTP is refused before the plain server is asked; one from a plain
    // HTTP source is not kept.
    void failedDownloadTold_data()
    {
        QTest::addColumn<QString>("source");  // "missing", "empty", "folder target", "plain http", "redirect to http"
        QTest::addColumn<QString>("reason");  // %1 the source URL, %2 the target, %3 the plain URL
        QTest::newRow("server error") << "missing" << "Network error while downloading '%1': ";
        QTest::newRow("answer without data") << "empty" << "nothing was written: the answer had no data.";
        QTest::newRow("target is a folder") << "folder target" << "Target file \"%2\" already exists but is not a file.";
        QTest::newRow("plain http source") << "plain http"
                                           << "the insecure source \"%1\" was refused; a new program is taken only over HTTPS.";
        QTest::newRow("https redirected to http") << "redirect to http" << "Insecure redirect from \"%1\" to \"%3\" refused.";
    }

    void failedDownloadTold()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        TrustedTestServer https;
        HttpTestServer plain;
        QVERIFY2(https.start(), qPrintable(https.errorString()));
        QVERIFY(plain.start());
        HttpTestServer &secure = https.server();
        const QByteArray script = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n";
        plain.setRoute("/new.run", HttpCannedResponse::ok(script));
        secure.setRoute("/new.run", HttpCannedResponse::ok(script));
        secure.setRoute("/empty.run", HttpCannedResponse::ok(QByteArray()));
        secure.setRoute("/moved.run", HttpCannedResponse::redirect(302, plain.url(QStringLiteral("/new.run")).toEncoded()));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("new.run"));
        if (source == "folder target")
            QVERIFY(QDir().mkpath(target));
        const QString path = source == "missing"            ? "/missing.run"
                             : source == "empty"            ? "/empty.run"
                             : source == "redirect to http" ? "/moved.run"
                                                            : "/new.run";
        const QString url = (source == "plain http" ? plain : secure).url(path).toString();
        const QString text = QStringLiteral("The update could not be downloaded: ")
                             + QString(reason)
                                   .replace("%1", url)
                                   .replace("%2", target)
                                   .replace("%3", plain.url(QStringLiteral("/new.run")).toString());

        LogLineCapture::instance().clear();
        ExitRecorder exits;
        ModalResponder *responder = respond({"ok"});
        UpdateDialog dialog(url, target);
        dialog.startDownload();
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(exits.codes, QList<int>{0}, 10000);
        QCOMPARE(m_seen.size(), 1);
        QVERIFY2(m_seen.first().startsWith(QStringLiteral("message|Prompt Information|OK|") + text), qPrintable(m_seen.first()));
        QVERIFY(LogLineCapture::instance().waitForLine(QStringLiteral("LOG_ERROR [UpdateDialog::onDownloadFinished] ") + text));
        QCOMPARE(responder->remaining(), QStringList());
        QTest::qWait(300);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("started.txt"))));
        if (source == "plain http")
            QVERIFY(!QFile::exists(target));
        if (source == "redirect to http")
            QCOMPARE(plain.requestCount(), 0);
        // Nothing of the download is left beside the target.
        QStringList left = entriesIn(dir.path());
        left.removeAll(QStringLiteral("new.run"));
        QCOMPARE(left, QStringList());
        delete responder;
    }

    // An answer that brings less or other than the whole installer (BrokenAnswers) is told as a
    // failed download: no success text, the cut installer neither started nor put in place, and
    // nothing of it left in the folder.
    void onlyTheWholeInstallerIsStarted_data()
    {
        QTest::addColumn<QString>("answer");
        for (const QString &name : BrokenAnswers::names())
            QTest::newRow(qPrintable(name)) << name;
    }

    void onlyTheWholeInstallerIsStarted()
    {
        QFETCH(QString, answer);
        TrustedTestServer https;
        QVERIFY2(https.start(), qPrintable(https.errorString()));
        HttpTestServer &server = https.server();
        // Its commands come first: a cut of it would still run.
        const QByteArray installer = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\nexit 0\n#"
                                     + QByteArray(167000, 'u') + "\n";
        BrokenAnswers::serve(server, "/new-installer.run", installer, 60000, answer);
        const QString url = server.url(QStringLiteral("/new-installer.run")).toString();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("new-installer.run"));

        LogLineCapture::instance().clear();
        ExitRecorder exits;
        const std::unique_ptr<ModalResponder> responder(respond({"ok"}));
        UpdateDialog dialog(url, target);
        dialog.startDownload();
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(exits.codes, QList<int>{0}, 10000);
        const QString text = QStringLiteral("The update could not be downloaded: ") + BrokenAnswers::failure(answer, url);
        QCOMPARE(m_seen.size(), 1);
        QVERIFY2(m_seen.first().startsWith(QStringLiteral("message|Prompt Information|OK|") + text), qPrintable(m_seen.first()));
        QVERIFY(LogLineCapture::instance().waitForLine(QStringLiteral("LOG_ERROR [UpdateDialog::onDownloadFinished] ") + text));
        QTest::qWait(200);
        QCOMPARE(entriesIn(dir.path()), QStringList());
    }

    // A response head that never ends fails the download at its deadline (short here), within
    // bounded memory; the ERROR line tells why, and nothing is left or started.
    void endlessHeadFails()
    {
        TrustedTestServer https;
        QVERIFY2(https.start(), qPrintable(https.errorString()));
        HttpTestServer &server = https.server();
        server.setRoute("/new-installer.run", HttpCannedResponse::endless());
        const QString url = server.url(QStringLiteral("/new-installer.run")).toString();
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("new-installer.run"));
        const ScopedHeadDeadline deadline(300);

        LogLineCapture::instance().clear();
        ExitRecorder exits;
        const std::unique_ptr<ModalResponder> responder(respond({"ok"}));
        const qint64 before = ProcessMemory::resetPeak();
        QVERIFY(before > 0);
        UpdateDialog dialog(url, target);
        dialog.startDownload();
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(exits.codes, QList<int>{0}, 10000);
        const qint64 growth = ProcessMemory::peakKiB() - before;
        const QString text = QStringLiteral("The update could not be downloaded: Download of '%1' failed: the server sent no "
                                            "complete response head within 300 ms.")
                                 .arg(url);
        QCOMPARE(m_seen, QStringList{QStringLiteral("message|Prompt Information|OK|") + text});
        QVERIFY(LogLineCapture::instance().waitForLine(QStringLiteral("LOG_ERROR [UpdateDialog::onDownloadFinished] ") + text));
        if (ProcessMemory::peaksAreMeaningful())
            QVERIFY2(growth < 32 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(growth)));
        QCOMPARE(entriesIn(dir.path()), QStringList());
    }

    // Cancel while data flows: the download goes to a file of its own beside the target; the
    // run is stopped, that file removed and the program ends with 0. Nothing is left.
    void cancelLeavesNothing()
    {
        HttpTestServer server;
        QVERIFY(server.start());
        server.setRoute("/big.run", slowDownload());
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("big.run"));

        ExitRecorder exits;
        const std::unique_ptr<ModalResponder> responder(respond({}));
        UpdateDialog dialog(server.url(QStringLiteral("/big.run")).toString(), target);
        dialog.startDownload();
        dialog.show();
        QString part;
        QTRY_VERIFY_WITH_TIMEOUT(!(part = partFile(dir.path(), "big.run")).isEmpty() && QFileInfo(part).size() > 100000,
                                 10000);
        QVERIFY(!QFileInfo::exists(target));
        // The bar follows the run's percentage.
        QTRY_VERIFY(dialog.findChild<QProgressBar *>(QStringLiteral("downloadProgress"))->value() > 0);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btn_cancel")), Qt::LeftButton);
        QCOMPARE(exits.codes, QList<int>{0});

        // The run has ended before the exit: no message, and nothing in the folder.
        QVERIFY(dialog.watcher().future().isFinished());
        QTest::qWait(50);
        QCOMPARE(m_seen, QStringList());
        QCOMPARE(entriesIn(dir.path()), QStringList());
    }

    // SIGTERM or SIGINT (Ctrl+C) during the download ends the program as Cancel does: nothing is
    // left. (The watcher acts on the first signal only, so each row runs in a process of its own.)
    void terminationSignalCancels_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void terminationSignalCancels()
    {
        AW_RUN_ISOLATED();
        QFETCH(int, signal);
        HttpTestServer server;
        QVERIFY(server.start());
        server.setRoute("/big.run", slowDownload());
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("big.run"));

        watchTerminationSignals();
        ExitRecorder exits;
        const std::unique_ptr<ModalResponder> responder(respond({}));
        UpdateDialog dialog(server.url(QStringLiteral("/big.run")).toString(), target);
        dialog.startDownload();
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partFile(dir.path(), "big.run")).size() > 100000, 10000);
        QCOMPARE(::raise(signal), 0);
        QTRY_COMPARE(exits.codes, QList<int>{0});

        QVERIFY(dialog.watcher().future().isFinished());
        QCOMPARE(m_seen, QStringList());
        QCOMPARE(entriesIn(dir.path()), QStringList());
    }

    // What lies at the target is replaced only by a complete download, by renaming: a link is
    // replaced, never written through; a file stays as it was when the download fails (an error
    // page, an answer without data). No other file is left in the folder.
    void targetReplacedOnlyWhenDone_data()
    {
        QTest::addColumn<QString>("existing"); // "file" or "link" (to a file outside the folder)
        QTest::addColumn<QString>("answer");   // "installer", "missing" (404) or "empty" (200, no data)
        QTest::addColumn<QString>("failure");  // what the message tells, after its prefix; empty: it ran
        const QString notFound = QStringLiteral("Network error while downloading '%1': ");
        const QString noData = QStringLiteral("nothing was written: the answer had no data.");
        QTest::newRow("file, installer") << "file" << "installer" << QString();
        QTest::newRow("file, 404") << "file" << "missing" << notFound;
        QTest::newRow("file, empty answer") << "file" << "empty" << noData;
        QTest::newRow("link, installer") << "link" << "installer" << QString();
        QTest::newRow("link, 404") << "link" << "missing" << notFound;
        QTest::newRow("link, empty answer") << "link" << "empty" << noData;
    }

    void targetReplacedOnlyWhenDone()
    {
        QFETCH(QString, existing);
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        TrustedTestServer https;
        QVERIFY2(https.start(), qPrintable(https.errorString()));
        HttpTestServer &server = https.server();
        const QByteArray installer = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n";
        if (answer == "installer")
            server.setRoute("/new.run", HttpCannedResponse::ok(installer));
        else if (answer == "empty")
            server.setRoute("/new.run", HttpCannedResponse::ok(QByteArray()));
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        const QString target = dir.filePath(QStringLiteral("new.run"));
        // An earlier, cancelled try's file, which would run; or a link to someone else's file.
        const QByteArray earlier = "#!/bin/sh\necho old > \"$(dirname \"$0\")/old-started.txt\"\n";
        const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
        if (existing == "file") {
            QVERIFY(TestFiles::write(target, earlier));
            QVERIFY(QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner));
        } else {
            QVERIFY(TestFiles::write(victim, "someone else's file\n"));
            QVERIFY(QFile::link(victim, target));
        }
        const QString url = server.url(QStringLiteral("/new.run")).toString();

        ExitRecorder exits;
        const std::unique_ptr<ModalResponder> responder(respond({"ok"}));
        UpdateDialog dialog(url, target);
        dialog.startDownload();
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(exits.codes, QList<int>{0}, 10000);
        QCOMPARE(m_seen.size(), 1);
        QStringList left{QStringLiteral("new.run")};
        if (failure.isEmpty()) {
            QCOMPARE(m_seen.first(), kUpdated);
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath(QStringLiteral("started.txt"))), 10000);
            QVERIFY(!QFileInfo(target).isSymLink());
            QCOMPARE(fileBytes(target), installer);
            left << QStringLiteral("started.txt");
        } else {
            const QString text = QStringLiteral("message|Prompt Information|OK|The update could not be downloaded: ")
                                 + failure.arg(url);
            QVERIFY2(m_seen.first().startsWith(text), qPrintable(m_seen.first()));
            QCOMPARE(QFileInfo(target).isSymLink(), existing == "link");
            if (existing == "file")
                QCOMPARE(fileBytes(target), earlier);
            QTest::qWait(200);
        }
        if (existing == "link")
            QCOMPARE(fileBytes(victim), QByteArray("someone else's file\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("old-started.txt"))));
        left.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Name),
                 left);
    }
};

AW_TEST_CLASS(UpdateDialogTest)
#include "updatedialogtest.moc"
