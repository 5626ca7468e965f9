#include "tests/support/standininstaller.h"
#include "tests/support/testcertificate.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"
#include "tests/ui/startupfixture.h"
#include "tests/ui/startuprunner.h"
#include "ui/startupflow.h"

#include <QFile>
#include <QtTest>

#include <cerrno>
#include <csignal>

namespace {

const QString kOffer = QStringLiteral("message|Prompt Information|Cancel,OK|A new version 1.0.0.6 is available. Update now?");
const QString kReinstall =
    QStringLiteral("message|Prompt Information|Reinstall,Cancel|Tolvenar plugin is already installed, do you want to reinstall");
const QString kInitFailed = QStringLiteral("message|Prompt Information|OK|Data init failed! Please contact customer service!");
const QString kUpdated =
    QStringLiteral("message|Prompt Information|OK|Update successfully, click ok button to start new program!");

// The new installer as served: a script that leaves a mark beside itself when it runs.
const QByteArray kInstaller = "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n";

} // namespace

// main's decisions, each run in a fresh process that shows the real dialogs.
class StartupFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void decisions_data()
    {
        QTest::addColumn<QByteArray>("update");  // installer_update_info element, or empty
        QTest::addColumn<bool>("installed");     // "setting.json" records an installed plug-in
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("expected"); // what the run shows and how it ends

        const QByteArray offer = StartupFixture::updateInfo("1.0.0.6", "false");
        const QByteArray forced = StartupFixture::updateInfo("1.0.0.6", "true");
        const QByteArray notNewer = StartupFixture::updateInfo("1.0.0.5", "true");
        const QStringList waitInit{"wait"};

        QTest::newRow("no update, nothing installed") << QByteArray() << false << waitInit
                                                      << QStringList{"init", "page 0", "returned 0"};
        QTest::newRow("force flag without a newer version") << notNewer << false << waitInit
                                                            << QStringList{"init", "page 0", "returned 0"};
        QTest::newRow("reinstall: Reinstall") << QByteArray() << true << QStringList{"wait", "reinstall"}
                                              << QStringList{"init", kReinstall, "page 1", "returned 0"};
        QTest::newRow("reinstall: Cancel") << QByteArray() << true << QStringList{"wait", "cancel"}
                                           << QStringList{"init", kReinstall, "returned 0"};
        QTest::newRow("reinstall: Esc") << QByteArray() << true << QStringList{"wait", "esc"}
                                        << QStringList{"init", kReinstall, "page 1", "returned 0"};
        QTest::newRow("reinstall: close box") << QByteArray() << true << QStringList{"wait", "close"}
                                              << QStringList{"init", kReinstall, "page 1", "returned 0"};
        QTest::newRow("update declined") << offer << false << QStringList{"wait", "cancel"}
                                         << QStringList{"init", kOffer, "page 0", "returned 0"};
        QTest::newRow("update declined, then reinstall question") << offer << true
                                                                  << QStringList{"wait", "esc", "cancel"}
                                                                  << QStringList{"init", kOffer, kReinstall, "returned 0"};
        QTest::newRow("update declined, force") << forced << true << QStringList{"wait", "cancel"}
                                                << QStringList{"init", kOffer, "returned 0"};
        QTest::newRow("update Esc, force") << forced << false << QStringList{"wait", "esc"}
                                           << QStringList{"init", kOffer, "returned 0"};
        QTest::newRow("update OK without a folder") << offer << false << QStringList{"wait", "ok", "nofolder"}
                                                    << QStringList{"init", kOffer, "folder", "page 0", "returned 0"};
        QTest::newRow("update OK without a folder, force") << forced << false
                                                           << QStringList{"wait", "ok", "nofolder"}
                                                           << QStringList{"init", kOffer, "folder", "returned 0"};
        // Told as a failed update; without the force flag the run goes on as if declined.
        const QString refused = QStringLiteral("message|Prompt Information|OK|The update could not be downloaded: the "
                                               "installer file name \"../evil.run\" from the site was refused; it must "
                                               "be a plain file name.");
        QTest::newRow("installer name leaving the folder")
            << StartupFixture::updateInfo("1.0.0.6", "false", "../evil.run") << false << QStringList{"wait", "ok", "ok"}
            << QStringList{"init", kOffer, refused, "page 0", "returned 0"};
        QTest::newRow("installer name leaving the folder, force")
            << StartupFixture::updateInfo("1.0.0.6", "true", "../evil.run") << false << QStringList{"wait", "ok", "ok"}
            << QStringList{"init", kOffer, refused, "returned 0"};
    }

    void decisions()
    {
        QFETCH(QByteArray, update);
        QFETCH(bool, installed);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, expected);

        StartupFixture machine;
        QVERIFY(machine.isValid());
        machine.serveSite(StartupFixture::siteXml(update));
        if (installed)
            machine.writeInstalledSetting();

        const StartupRun run = runStartupProbe(QStringLiteral("main"), answers, machine.environment());
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines, expected);
    }

    void initFailed()
    {
        StartupFixture machine; // no site configuration: the request fails
        QVERIFY(machine.isValid());
        const StartupRun run = runStartupProbe(QStringLiteral("main"), {"wait", "ok"}, machine.environment());
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines, (QStringList{"init", kInitFailed, "returned 0"}));
    }

    // OK with a folder: the new installer is downloaded from the server and started, the success
    // message comes, and the dialog ends the process itself (no return from main's chain). A download
    // that cannot be used is told instead, with its reason, also in an ERROR line.
    void updateAccepted_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("served");    // the server has the installer
        QTest::addColumn<QString>("answer"); // on the message
        QTest::addColumn<QString>("failure"); // the reason told (prefix; %1 the installer's URL), or empty
        QTest::addColumn<QString>("fileName"); // the installer's name on the site
        const QString name = QStringLiteral("Addonwright-1.0.0.6.run");
        QTest::newRow("https, OK") << true << true << "ok" << QString() << name;
        // The installer runs before the message tells so: Esc does not keep it from running.
        QTest::newRow("https, Esc") << true << true << "esc" << QString() << name;
        QTest::newRow("plain http: refused") << false << true << "ok"
                                             << "the insecure source \"%1\" was refused; a new program is taken only over HTTPS."
                                             << name;
        QTest::newRow("https, server error") << true << false << "ok" << "Network error while downloading '%1': " << name;
        // Characters that mean something in a URL are part of the name.
        QTest::newRow("https, name with # and %") << true << true << "ok" << QString()
                                                  << QStringLiteral("Addonwright #6 100%.run");
    }

    void updateAccepted()
    {
        QFETCH(bool, tls);
        QFETCH(bool, served);
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        QFETCH(QString, fileName);
        const QString route = QStringLiteral("/desktop/vedediz//installer/")
                              + QString::fromLatin1(QUrl::toPercentEncoding(fileName));

        std::unique_ptr<TestCertificate> cert;
        if (tls) {
            cert.reset(new TestCertificate);
            QVERIFY2(cert->isValid(), qPrintable(cert->errorString()));
        }
        StartupFixture machine(tls ? cert->serverConfiguration() : QSslConfiguration());
        QVERIFY(machine.isValid());
        machine.serveSite(StartupFixture::siteXml(StartupFixture::updateInfo("1.0.0.6", "false", fileName.toUtf8())));
        if (served)
            machine.server().setRoute(route.toUtf8(), HttpCannedResponse::ok(kInstaller));
        const QString folder = machine.root() + QStringLiteral("/chosen");
        QVERIFY(QDir().mkpath(folder));

        QProcessEnvironment env = machine.environment();
        env.insert(QStringLiteral("AW_PROBE_LOG_FILES"), QStringLiteral("1"));
        if (tls) {
            const QString caPath = machine.root() + QStringLiteral("/ca.pem");
            QFile ca(caPath);
            QVERIFY(ca.open(QIODevice::WriteOnly));
            ca.write(cert->caCertificate().toPem());
            ca.close();
            env.insert(QStringLiteral("AW_PROBE_CA"), caPath);
        }
        const StartupRun run = runStartupProbe(
            QStringLiteral("main"), {"wait", "ok", QStringLiteral("folder:") + folder, "wait", answer}, env);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        const QString mark = folder + QStringLiteral("/started.txt");
        if (!failure.isEmpty()) {
            const QString url = machine.server().url(route).toString();
            const QString text = QStringLiteral("The update could not be downloaded: ") + failure.arg(url);
            QCOMPARE(run.lines.size(), 5);
            QCOMPARE(run.lines.mid(0, 4), (QStringList{"init", kOffer, "folder", "update|Update"}));
            QVERIFY2(run.lines.last().startsWith(QStringLiteral("message|Prompt Information|OK|") + text),
                     qPrintable(run.lines.last()));
            QString log;
            for (const QFileInfo &file : QDir(machine.dataFolder()).entryInfoList({QStringLiteral("*.log")})) {
                QFile f(file.filePath());
                QVERIFY(f.open(QIODevice::ReadOnly));
                log += QString::fromLocal8Bit(f.readAll());
            }
            QVERIFY2(log.contains(QStringLiteral("LOG_ERROR [UpdateDialog::onDownloadFinished] ") + text), qPrintable(log));
            // Nothing was started, and a refused program is not kept.
            if (!tls)
                QVERIFY(!QFile::exists(folder + QLatin1Char('/') + fileName));
            QTest::qWait(300);
            QVERIFY(!QFile::exists(mark));
            return;
        }
        QCOMPARE(run.lines, (QStringList{"init", kOffer, "folder", "update|Update", kUpdated}));

        QCOMPARE(machine.server().requests().value(1).target, route.toUtf8());
        QFile downloaded(folder + QLatin1Char('/') + fileName);
        if (!downloaded.exists()) {
            qWarning() << run.output.right(3000);
            qWarning() << QDir(folder).entryList() << QDir(machine.root()).entryList();
        }
        QVERIFY(downloaded.open(QIODevice::ReadOnly));
        QCOMPARE(downloaded.readAll(), kInstaller);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(mark), 10000);
    }

    // Leaving the self-update dialog while it downloads: Esc returns 0 through main's chain,
    // Cancel ends the process from the dialog itself. Either way the download is asked to stop
    // and ends before the process does (it would hang at exit otherwise), the process ends
    // normally with 0, and nothing of the download is left in the folder.
    void updateDialogClosed_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("ending");
        QTest::newRow("Esc") << "esc" << QStringList{"returned 0"};
        QTest::newRow("Cancel") << "cancel" << QStringList();
    }

    void updateDialogClosed()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, ending);
        StartupFixture machine;
        QVERIFY(machine.isValid());
        machine.serveSite(StartupFixture::siteXml(StartupFixture::updateInfo("1.0.0.6", "false")));
        HttpCannedResponse slow = HttpCannedResponse::generated(8 << 20);
        // Slow enough that no chunk arrives between the dialog's end and the process's end.
        slow.trickleBytes = 20000;
        slow.trickleMs = 400;
        machine.server().setRoute("/desktop/vedediz//installer/Addonwright-1.0.0.6.run", slow);
        const QString folder = machine.root() + QStringLiteral("/chosen");
        QVERIFY(QDir().mkpath(folder));

        const StartupRun run = runStartupProbe(
            QStringLiteral("main"), {"wait", "ok", QStringLiteral("folder:") + folder, "after:600:" + answer},
            machine.environment());
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines, QStringList({"init", kOffer, "folder", "update|Update"}) + ending);
        // What the stopped download wrote is gone with it; nothing is put at the target.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // Esc on the progress dialog only hides it: the run goes on until the event loop ends
    // with the last window. A download from a server that went silent, or an installer that
    // never returns, must not then keep the process alive with no window: the chain stops the
    // tasks and the process ends on its own, normally, with 0. Cancel ends the process from
    // the dialog's slot instead, while the same work is busy on the pool: it must end as well.
    // Either way a download that was not installed is removed.
    void progressLeftWhileBusy_data()
    {
        QTest::addColumn<bool>("hungInstaller");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("ending");
        const QStringList returned{"returned 0", "stopped"};
        QTest::newRow("download stalls, Esc") << false << "esc" << returned;
        QTest::newRow("installer hangs, Esc") << true << "esc" << returned;
        QTest::newRow("download stalls, Cancel") << false << "cancel" << QStringList();
        QTest::newRow("installer hangs, Cancel") << true << "cancel" << QStringList();
    }

    void progressLeftWhileBusy()
    {
        QFETCH(bool, hungInstaller);
        QFETCH(QString, answer);
        QFETCH(QStringList, ending);
        StartupFixture machine;
        QVERIFY(machine.isValid());
        machine.serveSite(StartupFixture::siteXml());
        const QByteArray route = "/desktop/vedediz//client/client.run";
        QString when; // the answer once this file has data
        if (hungInstaller) {
            when = machine.root() + QStringLiteral("/installer-started");
            machine.server().setRoute(route, HttpCannedResponse::ok("#!/bin/sh\necho started > '" + when.toUtf8()
                                                                    + "'\nexec sleep 30\n"));
        } else {
            // The headers and a first piece of the body, then silence for longer than the run.
            HttpCannedResponse stalled = HttpCannedResponse::generated(1 << 20);
            stalled.trickleBytes = 4096;
            stalled.trickleMs = 120000;
            machine.server().setRoute(route, stalled);
            when = machine.dataFolder() + QStringLiteral("/Kestrelgrid/client.run");
        }

        QProcessEnvironment env = machine.environment();
        env.insert(QStringLiteral("AW_PROBE_PROGRESS"), answer);
        env.insert(QStringLiteral("AW_PROBE_PROGRESS_WHEN"), when);
        // Well below the installer's own 30 s wait: a process that waits for its tasks fails here.
        const StartupRun run = runStartupProbe(QStringLiteral("page"), {"wait", "ok"}, env, 15000);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines, QStringList({"init", "SelectDialog", "progress|Installing"}) + ending);
        if (hungInstaller) {
            QVERIFY(QFileInfo(when).size() > 0);
        } else {
            // The answer came once the download had data; the stopped download left nothing.
            QVERIFY(!QFileInfo::exists(when));
            QVERIFY(!QFileInfo::exists(machine.dataFolder() + QStringLiteral("/Kestrelgrid/downloaded_packages")));
        }
    }

    // The client started at the end of an install lives on after the program has ended, and
    // can still write to its standard output and error (a client on the program's pipes died
    // at its first write once the program was gone).
    void startedClientOutlivesTheProgram()
    {
        StartupFixture machine;
        QVERIFY(machine.isValid());
        machine.serveSite("<site><plugins/><client version=\"3.0\" name=\"Kestrelgrid\" product=\"kg\""
                          " client_file=\"client.run\" process_name=\"kgclient\">"
                          "<download_path>client</download_path><env_path>AW_SCAN_ROOT</env_path>"
                          "<install_dir>Kestrel Client</install_dir></client></site>");
        StandInInstaller::Options options;
        options.clientRunLog = machine.root() + QStringLiteral("/client-runs.log");
        options.clientHoldFile = machine.root() + QStringLiteral("/program-ended");
        machine.server().setRoute("/desktop/vedediz//client/client.run",
                                  HttpCannedResponse::ok(StandInInstaller::script(options)));

        const StartupRun run = runStartupProbe(QStringLiteral("page"), {"wait", "ok", "ok"}, machine.environment());
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines, (QStringList{"init", "SelectDialog", "progress|Installing",
                                         "message|Tolvenar Setup|OK|Installation was successful!"}));

        auto runLog = [&options] {
            QFile file(options.clientRunLog);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        // The program has ended; the client runs on.
        QTRY_VERIFY_WITH_TIMEOUT(runLog().contains(QStringLiteral("alive ")), 10000);
        const qint64 pid = runLog().section(QStringLiteral("alive "), 1).section(QLatin1Char('\n'), 0, 0).toLongLong();
        QVERIFY(pid > 0);
        QVERIFY(::kill(pid_t(pid), 0) == 0);

        QVERIFY(TestFiles::write(options.clientHoldFile, "ended\n"));
        QTRY_VERIFY_WITH_TIMEOUT(runLog().contains(QStringLiteral("\nwrote\n")), 10000);
    }

    void plainFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("installer") << "Addonwright-1.0.0.6.run" << true;
        QTest::newRow("dots inside") << "a..b.exe" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("parent") << "../x.run" << false;
        QTest::newRow("absolute") << "/tmp/x.run" << false;
        QTest::newRow("backslash") << "..\\x.exe" << false;
    }

    void plainFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, plain);
        QCOMPARE(StartupFlow::isPlainFileName(name), plain);
    }
};

AW_TEST_CLASS(StartupFlowTest)
#include "startupflowtest.moc"
