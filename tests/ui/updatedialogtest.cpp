#include "resources/resourcebundle.h"
#include "tests/support/httptestserver.h"
#include "tests/support/scopedssltrust.h"
#include "tests/support/testcertificate.h"
#include "tests/support/testregistry.h"
#include "tests/ui/modalresponder.h"
#include "ui/appexit.h"
#include "ui/updatedialog.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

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

    // A successful download: the bar starts at 0 (not the form's 24), the message comes, Esc on it
    // starts nothing.
    void downloadedThenDismissed()
    {
        HttpTestServer server;
        QVERIFY(server.start());
        const QByteArray body(100000, 'u');
        server.setRoute("/new.run", HttpCannedResponse::ok(body));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("new.run"));

        ExitRecorder exits;
        ModalResponder *responder = respond({"esc"});
        UpdateDialog dialog(server.url(QStringLiteral("/new.run")).toString(), target);
        dialog.startDownload();
        auto *bar = dialog.findChild<QProgressBar *>(QStringLiteral("downloadProgress"));
        QCOMPARE(bar->value(), 0);
        QCOMPARE(bar->maximum(), 100);
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(exits.codes, QList<int>{0}, 10000);
        QCOMPARE(m_seen, QStringList{QStringLiteral(
                             "message|Prompt Information|OK|Update successfully, click ok button to start new program!")});
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        QVERIFY(!(file.permissions() & QFileDevice::ExeOwner)); // not started: left as downloaded
        delete responder;
    }

    // An HTTPS download redirected to plain HTTP is refused: the dialog ends at once, with no
    // message, and nothing is started.
    void redirectToPlainHttpNotStarted()
    {
        TestCertificate cert;
        QVERIFY2(cert.isValid(), qPrintable(cert.errorString()));
        ScopedSslTrust trust(cert.caCertificates());
        HttpTestServer secure(cert.serverConfiguration());
        HttpTestServer plain;
        QVERIFY(secure.start());
        QVERIFY(plain.start());
        const QByteArray script = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n";
        plain.setRoute("/new.run", HttpCannedResponse::ok(script));
        secure.setRoute("/new.run", HttpCannedResponse::redirect(302, plain.url(QStringLiteral("/new.run")).toEncoded()));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("new.run"));

        ExitRecorder exits;
        ModalResponder *responder = respond({"ok"});
        UpdateDialog dialog(secure.url(QStringLiteral("/new.run")).toString(), target);
        dialog.startDownload();
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(exits.codes, QList<int>{0}, 10000);
        QTest::qWait(300);
        QCOMPARE(m_seen, QStringList());
        QCOMPARE(plain.requestCount(), 0);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("started.txt"))));
        delete responder;
    }

    // A failed download ends at once: no message, exit code 0.
    void failedDownloadEndsAtOnce_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("targetIsFolder");
        QTest::newRow("server error") << QByteArray("/missing.run") << false;
        QTest::newRow("target is a folder") << QByteArray("/new.run") << true;
    }

    void failedDownloadEndsAtOnce()
    {
        QFETCH(QByteArray, path);
        QFETCH(bool, targetIsFolder);
        HttpTestServer server;
        QVERIFY(server.start());
        server.setRoute("/new.run", HttpCannedResponse::ok("data"));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("new.run"));
        if (targetIsFolder)
            QVERIFY(QDir().mkpath(target));

        ExitRecorder exits;
        ModalResponder *responder = respond({});
        UpdateDialog dialog(server.url(QString::fromLatin1(path)).toString(), target);
        dialog.startDownload();
        dialog.show();
        QTRY_COMPARE_WITH_TIMEOUT(exits.codes, QList<int>{0}, 10000);
        QTest::qWait(50);
        QCOMPARE(m_seen, QStringList());
        delete responder;
    }

    // Cancel while data flows: exit code 0 at once, and the part written so far stays.
    void cancelLeavesPartialFile()
    {
        HttpTestServer server;
        QVERIFY(server.start());
        HttpCannedResponse slow = HttpCannedResponse::generated(4 << 20);
        slow.trickleBytes = 40000;
        slow.trickleMs = 20;
        server.setRoute("/big.run", slow);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("big.run"));

        ExitRecorder exits;
        ModalResponder *responder = respond({});
        UpdateDialog dialog(server.url(QStringLiteral("/big.run")).toString(), target);
        dialog.startDownload();
        dialog.show();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() > 100000, 10000);
        // The bar follows the run's percentage.
        QTRY_VERIFY(dialog.findChild<QProgressBar *>(QStringLiteral("downloadProgress"))->value() > 0);
        QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btn_cancel")), Qt::LeftButton);
        QCOMPARE(exits.codes, QList<int>{0});

        // The paused run stops and finishes as a failure: no message, the partial file stays.
        QTRY_VERIFY_WITH_TIMEOUT(dialog.watcher().isFinished(), 10000);
        QTest::qWait(50);
        QCOMPARE(m_seen, QStringList());
        const qint64 size = QFileInfo(target).size();
        QVERIFY2(size > 100000 && size < (4 << 20), qPrintable(QString::number(size)));
        delete responder;
    }
};

AW_TEST_CLASS(UpdateDialogTest)
#include "updatedialogtest.moc"
