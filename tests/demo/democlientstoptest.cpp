#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/exfatfolder.h"
#include "tests/support/filetree.h"
#include "tests/support/standininstaller.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// A client install that ends without a record, in the real window against the demo site: its
// stand-in installer writes the client's files and then takes its time, and the run is stopped
// each way a user can while it waits (Cancel, Esc, the close box, SIGTERM, SIGINT); or the
// installer fails once it has written them (an error, a full file system). Afterwards nothing
// of the install is left that no record names: the folders the install made are gone, a
// folder that was there holds what it held and no more; and the log tells what happened,
// without an ERROR line that says nothing.
class DemoClientStopTest : public DemoProgramFixture
{
    Q_OBJECT

    QString m_source;
    // Numbers the rows so that each types a folder of its own, clients/1 for the first, and cannot
    // meet what an earlier row left there.
    int m_row = 0;

    QString written() const { return path(QStringLiteral("installer-wrote-its-files")); }
    QString installerPath() const { return m_source + QStringLiteral("/client/kestrelgrid-client-setup-3.2.0.run"); }

    QString log() const
    {
        QString text;
        for (const QString &name : QDir(dataDir()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name))
            text += QString::fromLocal8Bit(DemoFiles::readFile(dataDir() + QLatin1Char('/') + name));
        return text;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        m_source = path(QStringLiteral("source"));
        // The test overwrites the client installer in m_source for each row, so it works on a copy
        // and leaves the demo's own tree as it was.
        for (const char *part : {"site", "plugins", "client", "installer", "cg-apps"})
            QVERIFY(DemoFiles::copyTree(QStringLiteral(AW_SOURCE_DIR "/demo/") + QLatin1String(part),
                                        m_source + QLatin1Char('/') + QLatin1String(part)));
        QVERIFY(QDir().mkpath(path(QStringLiteral("clients"))));
    }

    void cleanupTestCase() { m_driver.reset(); }

    void unrecordedInstallLeavesNothing_data()
    {
        QTest::addColumn<QString>("how");    // a stop (see stopRun), "close box", "fails" or "full file system"
        QTest::addColumn<QString>("before"); // the client's folder: "missing" (and the one above it), "empty", "holds files"
        for (const char *how : {"Cancel", "Escape", "close box", "SIGTERM", "SIGINT"})
            QTest::addRow("%s, folder missing", how) << QString::fromLatin1(how) << "missing";
        QTest::newRow("SIGTERM, folder holds files") << "SIGTERM" << "holds files";
        QTest::newRow("Cancel, folder empty") << "Cancel" << "empty";
        QTest::newRow("fails, folder missing") << "fails" << "missing";
        QTest::newRow("fails, folder holds files") << "fails" << "holds files";
        QTest::newRow("full file system, folder missing") << "full file system" << "missing";
    }

    void unrecordedInstallLeavesNothing()
    {
        QFETCH(QString, how);
        QFETCH(QString, before);
        // Declared before the run, so it is destroyed after it and the small file system outlives
        // the program that writes to it.
        std::unique_ptr<ExfatFolder> small;
        QString typed = path(QStringLiteral("clients/%1").arg(++m_row));
        if (how == QLatin1String("full file system")) {
            small.reset(new ExfatFolder(8));
            if (!small->isMounted())
                QSKIP(qPrintable(small->errorText()));
            typed = small->path();
        }
        // The typed folder is only the parent: the client goes into Plugin-client below it. In a
        // "missing" row under clients/ neither of the two exists yet.
        const QString folder = typed + QStringLiteral("/Plugin-client");
        if (before != QLatin1String("missing"))
            QVERIFY(QDir().mkpath(folder));
        if (before == QLatin1String("holds files")) {
            QVERIFY(TestFiles::write(folder + QStringLiteral("/notes.txt"), "mine\n"));
            QVERIFY(TestFiles::write(folder + QStringLiteral("/bin/settings.ini"), "mine too\n"));
        }
        // Taken before the program starts, as the state the folder must be back in afterwards.
        const QMap<QString, QByteArray> held = FileTree::read(folder);

        StandInInstaller::Options installer;
        installer.writtenNote = written();
        // Exactly one ending is set up: a non-zero exit code, 16 * 1024 KiB (16 MiB) of filling
        // for the small file system, or a 60 second pause that leaves time to stop the run while
        // the installer is still going.
        if (how == QLatin1String("fails"))
            installer.exitCodeAfterWriting = 3;
        else if (how == QLatin1String("full file system"))
            installer.fillKiB = 16 * 1024;
        else
            installer.pauseAfterWritingSeconds = 60;
        QVERIFY(StandInInstaller::write(installerPath(), installer));
        // A note left by the previous row would end the wait below at once, before this row's
        // installer has written anything.
        QFile::remove(written());
        QString error;
        QVERIFY2(startSite({QStringLiteral("--source"), m_source}, &error), qPrintable(error));

        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"),
                    run.get());
        DEMO_VERIFY(enterClientFolder(*run, typed, false, &error), error, run.get());
        DEMO_VERIFY(clickInstallWithout(*run, {QStringLiteral("Tolvenar 2.4.0 for Maya"), QStringLiteral("Tolvenar 1.3.1 for Houdini")},
                                        &error),
                    error, run.get());
        if (how == QLatin1String("fails") || how == QLatin1String("full file system")) {
            // Three attempts, each failing.
            DEMO_VERIFY(run->waitFor(&DemoDriver::taskFailed, 120000), QStringLiteral("the install did not fail"), run.get());
            const ProbeWidget cancel = *run->last().window(DemoDriver::kProgress)->widget(QStringLiteral("btn_cancel"));
            DEMO_VERIFY(run->click(cancel, &error), error, run.get());
        } else {
            // The stop must not come before the note exists; earlier there might be no client
            // files to clean up, and the row would pass without testing the removal.
            DEMO_VERIFY(waitWhileRunning(*run, 120000, [this] { return QFileInfo::exists(written()); }),
                        QStringLiteral("the installer did not write its files"), run.get());
            // Proves that the installer really wrote into this folder, so that finding it gone
            // later means it was removed.
            DEMO_VERIFY(QFileInfo::exists(folder + QStringLiteral("/uninst.exe")), QStringLiteral("no files written"), run.get());
            if (how == QLatin1String("close box"))
                DEMO_VERIFY(run->pressCloseBox(QStringLiteral("Installing"), &error), error, run.get());
            else
                DEMO_VERIFY(stopRun(*run, how, &error), error, run.get());
        }
        DEMO_VERIFY(run->waitForExit(60000), QStringLiteral("the program did not end"), run.get());
        // The signal rows must end this way too: a process killed by SIGTERM or SIGINT would count
        // as CrashExit, so the program has to take the signal and leave by itself.
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 0);

        // Nothing recorded, nothing of the install left.
        const QJsonObject setting = DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json"));
        // A missing file or key also reads as false here, so a program that never wrote its
        // settings passes as well.
        QVERIFY(!setting.value(QStringLiteral("client_setup")).toObject().value(QStringLiteral("is_installed")).toBool());
        QCOMPARE(clientInstalls(), QStringList());
        // On the small file system the typed folder is the mount itself and stays, so only
        // Plugin-client must be gone. Elsewhere the typed folder was made by the install too and
        // must have gone with it.
        if (before == QLatin1String("missing"))
            QVERIFY2(!QFileInfo::exists(small ? folder : typed), qPrintable(FileTree::read(typed).keys().join(QLatin1Char(' '))));
        else
            QCOMPARE(FileTree::read(folder), held);

        const QString text = log();
        // The message names the folder, which differs from row to row, so a line about another
        // row's install cannot satisfy this check.
        QVERIFY2(text.contains(QStringLiteral("[ClientTaskWorker::discardInstall] the client install into \"%1\" ended "
                                              "without a record; ")
                                   .arg(folder)),
                 qPrintable(text.right(3000)));
        if (how == QLatin1String("fails"))
            QVERIFY(text.contains(QStringLiteral(" ended with exit code 3: stand-in installer failed after writing its files ")));
        else if (how == QLatin1String("full file system"))
            QVERIFY(text.contains(QStringLiteral(" ended with exit code 4: stand-in installer: no room for bin/client.dat ")));
        else
            QVERIFY(text.contains(QStringLiteral("LOG_INFO [ClientTaskWorker::doInstallTask] %1/Kestrelgrid/"
                                                 "kestrelgrid-client-setup-3.2.0.run was stopped ")
                                      .arg(dataDir())));
        // Matches an error line that stops after its source position: "LOG_ERROR [A::b] c.cpp:12"
        // is caught, while "LOG_ERROR [A::b] c.cpp:12 no room" is not. Without the multiline
        // option, $ would not match at the end of each line within the text.
        const QRegularExpression emptyError(QStringLiteral("LOG_ERROR \\[[\\w:]+\\]\\s+\\w+\\.cpp:\\d+\\s*$"),
                                            QRegularExpression::MultilineOption);
        QVERIFY2(!emptyError.match(text).hasMatch(), qPrintable(emptyError.match(text).captured()));
    }
};

AW_TEST_CLASS(DemoClientStopTest)
#include "democlientstoptest.moc"
