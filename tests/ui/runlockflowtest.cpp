// The run lock at start, each run in a fresh process that shows the real dialogs: a start while
// another run of the user holds the lock tells the user so and ends without touching anything;
// the self-update lets the lock go before it starts the new installer.

#include "tests/support/filetree.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/testcertificate.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"
#include "tests/ui/startupfixture.h"
#include "tests/ui/startuprunner.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

const QString kAlreadyRunning =
    QStringLiteral("message|Prompt Information|OK|Tolvenar setup is already running. Please finish the other run first.");

QString logText(const QString &folder)
{
    QString text;
    for (const QFileInfo &log : QDir(folder).entryInfoList({QStringLiteral("*.log")})) {
        QFile file(log.filePath());
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(file.readAll());
    }
    return text;
}

} // namespace

class RunLockFlowTest : public QObject
{
    Q_OBJECT

private slots:
    // Another run of this user holds the lock (here: this test process). A second start says
    // so, logs it and ends with 0; it asks the site nothing and leaves the records and the
    // unpack folders as they were. Once the other run has ended, a start goes on as usual and
    // clears what earlier runs left in the unpack folders.
    void secondStartEnds()
    {
        StartupFixture machine;
        QVERIFY(machine.isValid());
        machine.serveSite(StartupFixture::siteXml());
        machine.writeInstalledSetting();
        const QString lockPath = machine.dataFolder() + QStringLiteral("/addonwright.lock");
        QLockFile otherRun(lockPath);
        QVERIFY(otherRun.tryLock(0));
        const QString unpackRoot = machine.tempFolder() + QStringLiteral("/addonwright-%1/Kestrelgrid/Plugin-client")
                                                              .arg(::geteuid());
        const QString leftover = unpackRoot + QStringLiteral("/Maya 2018/run-left/kg_maya.py");
        QVERIFY(TestFiles::write(leftover, "left\n"));
        const QMap<QString, QByteArray> data = FileTree::read(machine.dataFolder(), {QStringLiteral(".log")});
        const QMap<QString, QByteArray> unpacked = FileTree::read(unpackRoot);

        QProcessEnvironment env = machine.environment();
        env.insert(QStringLiteral("AW_PROBE_LOG_FILES"), QStringLiteral("1"));
        StartupRun run = runStartupProbe(QStringLiteral("main"), {"ok"}, env);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines, (QStringList{kAlreadyRunning, "returned 0"}));
        const QString log = logText(machine.dataFolder());
        QVERIFY2(log.contains(QStringLiteral("LOG_ERROR [StartupFlow::run] Tolvenar setup is already running: %1 is held "
                                             "by another run, this run ends!")
                                  .arg(lockPath)),
                 qPrintable(log));
        QCOMPARE(FileTree::read(machine.dataFolder(), {QStringLiteral(".log")}), data);
        QCOMPARE(FileTree::read(unpackRoot), unpacked);
        QCOMPARE(machine.server().requests().size(), 0);

        otherRun.unlock();
        run = runStartupProbe(QStringLiteral("main"), {"wait", "cancel"}, env);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.value(0), QStringLiteral("init"));
        QVERIFY(!QFileInfo::exists(leftover));
        QVERIFY(QFileInfo(unpackRoot).isDir());
        QVERIFY(!QFileInfo::exists(lockPath));
    }

    // A lock file that cannot be made (a data folder the user may not write) does not keep the
    // user from the program; without the lock nothing is swept. Permissions bind only a normal
    // user.
    void lockCannotBeMade()
    {
        AW_RUN_UNPRIVILEGED();
        StartupFixture machine;
        QVERIFY(machine.isValid());
        machine.serveSite(StartupFixture::siteXml());
        QVERIFY(QDir().mkpath(machine.dataFolder()));
        QVERIFY(QFile::setPermissions(machine.dataFolder(), QFile::ReadOwner | QFile::ExeOwner));
        const QString leftover = machine.tempFolder()
            + QStringLiteral("/addonwright-%1/Kestrelgrid/Plugin-client/Maya 2018/run-left/kg_maya.py").arg(::geteuid());
        QVERIFY(TestFiles::write(leftover, "left\n"));

        const QString logs = machine.root() + QStringLiteral("/logs");
        QVERIFY(QDir().mkpath(logs));
        QProcessEnvironment env = machine.environment();
        env.insert(QStringLiteral("AW_PROBE_LOG_FILES"), logs);
        const StartupRun run = runStartupProbe(QStringLiteral("main"), {"wait"}, env);
        QFile::setPermissions(machine.dataFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines, (QStringList{"init", "page 0", "returned 0"}));
        const QString log = logText(logs);
        QVERIFY2(log.contains(QStringLiteral("LOG_ERROR [StartupFlow::run] the run lock %1/addonwright.lock cannot be "
                                             "taken (permission denied), going on without it!")
                                  .arg(machine.dataFolder())),
                 qPrintable(log));
        QVERIFY(QFileInfo::exists(leftover));
    }

    // The new installer takes this one's place: when it starts, the lock is free, although
    // this process has not ended yet (its end waits here until the installer has looked).
    void updateLetsTheLockGo()
    {
        TestCertificate cert;
        QVERIFY2(cert.isValid(), qPrintable(cert.errorString()));
        StartupFixture machine(cert.serverConfiguration());
        QVERIFY(machine.isValid());
        machine.serveSite(StartupFixture::siteXml(StartupFixture::updateInfo("1.0.0.6", "false")));
        const QString lockPath = machine.dataFolder() + QStringLiteral("/addonwright.lock");
        machine.server().setRoute("/desktop/vedediz//installer/Addonwright-1.0.0.6.run",
                                  HttpCannedResponse::ok("#!/bin/sh\nif [ -e '" + lockPath.toUtf8()
                                                         + "' ]; then echo held; else echo free; fi"
                                                           " > \"$(dirname \"$0\")/started.txt\"\n"));
        const QString folder = machine.root() + QStringLiteral("/chosen");
        QVERIFY(QDir().mkpath(folder));
        const QString caPath = machine.root() + QStringLiteral("/ca.pem");
        QVERIFY(TestFiles::write(caPath, cert.caCertificate().toPem()));

        QProcessEnvironment env = machine.environment();
        env.insert(QStringLiteral("AW_PROBE_CA"), caPath);
        env.insert(QStringLiteral("AW_PROBE_EXIT_AFTER"), folder + QStringLiteral("/started.txt"));
        const StartupRun run = runStartupProbe(
            QStringLiteral("main"), {"wait", "ok", QStringLiteral("folder:") + folder, "wait", "ok"}, env);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.lines.value(3), QStringLiteral("update|Update"));
        QFile started(folder + QStringLiteral("/started.txt"));
        QVERIFY2(started.open(QIODevice::ReadOnly), qPrintable(run.output));
        QCOMPARE(started.readAll(), QByteArray("free\n"));
    }
};

AW_TEST_CLASS(RunLockFlowTest)
#include "runlockflowtest.moc"
