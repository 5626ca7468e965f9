// The run lock at start, each run in a fresh process that shows the real dialogs: a start while
// another run of the user holds the lock tells the user so and ends without touching anything;
// a lock file that no running process holds is taken over; one written on another host names
// itself to the user; the self-update lets the lock go before it starts the new installer.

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
#include <QSysInfo>
#include <QtTest>

#include <memory>
#include <sys/wait.h>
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

// The process id of a process that has ended.
QByteArray endedPid()
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    if (pid < 0 || ::waitpid(pid, nullptr, 0) != pid)
        return QByteArray();
    return QByteArray::number(pid);
}

// How a lock file is left, and by whom it may be written or removed.
enum LockKind {
    EmptyFile,        // a power cut right after a start
    OtherContent,     // not a lock
    EndedRun,         // a run of this host that has ended
    EndedReadOnly,    // the same, a file this user may not write
    EndedFixedFolder, // the same, in a data folder this user may not write
    EndedFixedFile,   // the same, neither file nor folder writable
    OtherHost,        // written by a run on another host
};

// An unpack folder that an earlier run left, for the sweep at start; its file's path.
QString leaveUnpackFolder(const StartupFixture &machine)
{
    const QString leftover = machine.tempFolder()
        + QStringLiteral("/addonwright-%1/Kestrelgrid/Plugin-client/Maya 2018/run-left/kg_maya.py").arg(::geteuid());
    return TestFiles::write(leftover, "left\n") ? leftover : QString();
}

// The machine's environment, with the program's log files written into `logs` (made).
QProcessEnvironment withLogFiles(const StartupFixture &machine, const QString &logs)
{
    QDir().mkpath(logs);
    QProcessEnvironment env = machine.environment();
    env.insert(QStringLiteral("AW_PROBE_LOG_FILES"), logs);
    return env;
}

} // namespace

Q_DECLARE_METATYPE(LockKind)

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
        const QString leftover = leaveUnpackFolder(machine);
        QVERIFY(!leftover.isEmpty());

        const QString logs = machine.root() + QStringLiteral("/logs");
        const QProcessEnvironment env = withLogFiles(machine, logs);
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

    void lockLeftBehind_data()
    {
        QTest::addColumn<LockKind>("kind");
        QTest::newRow("empty file") << EmptyFile;
        QTest::newRow("other content") << OtherContent;
        QTest::newRow("ended run") << EndedRun;
        QTest::newRow("ended run, file not writable") << EndedReadOnly;
        QTest::newRow("ended run, folder not writable") << EndedFixedFolder;
        QTest::newRow("ended run, neither writable") << EndedFixedFile;
        QTest::newRow("another host") << OtherHost;
    }

    // A lock file that no running process holds does not keep the user out: the start takes it
    // over, sweeps what earlier runs left and goes on, whatever the file holds and whether this
    // user may write or remove it; and so does the start after that. A file written on another
    // host may belong to a run there: the start ends, and the message and the log name the file.
    // Permissions bind only a normal user.
    void lockLeftBehind()
    {
        QFETCH(LockKind, kind);
        AW_RUN_UNPRIVILEGED();
        StartupFixture machine;
        QVERIFY(machine.isValid());
        machine.serveSite(StartupFixture::siteXml());
        QVERIFY(QDir().mkpath(machine.dataFolder()));
        const QString lockPath = machine.dataFolder() + QStringLiteral("/addonwright.lock");
        QByteArray content;
        switch (kind) {
        case EmptyFile:
            break;
        case OtherContent:
            content = QByteArray(1, '\x7f') + QByteArray(1, '\0') + "garbage\nno lock here\n";
            break;
        case OtherHost:
            content = endedPid() + "\naddonwright\nfar-away-" + QSysInfo::machineHostName().toUtf8() + "\n";
            break;
        default:
            content = endedPid() + "\naddonwright\n" + QSysInfo::machineHostName().toUtf8() + "\n";
            QVERIFY(content.at(0) != '\n');
            break;
        }
        QVERIFY(TestFiles::write(lockPath, content));
        if (kind == EndedReadOnly || kind == EndedFixedFile)
            QVERIFY(QFile::setPermissions(lockPath, QFile::ReadOwner));
        const bool fixedFolder = kind == EndedFixedFolder || kind == EndedFixedFile;
        if (fixedFolder)
            QVERIFY(QFile::setPermissions(machine.dataFolder(), QFile::ReadOwner | QFile::ExeOwner));
        const QString leftover = leaveUnpackFolder(machine);
        QVERIFY(!leftover.isEmpty());

        const QString logs = machine.root() + QStringLiteral("/logs");
        const QProcessEnvironment env = withLogFiles(machine, logs);
        StartupRun run = runStartupProbe(QStringLiteral("main"),
                                         kind == OtherHost ? QStringList{"ok"} : QStringList{"wait"}, env);
        StartupRun again;
        if (kind != OtherHost)
            again = runStartupProbe(QStringLiteral("main"), {"wait"}, env);
        QFile::setPermissions(machine.dataFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY2(run.finished, qPrintable(run.output));
        QCOMPARE(run.exitCode, 0);
        const QString log = logText(logs);

        if (kind == OtherHost) {
            QCOMPARE(run.lines,
                     (QStringList{QStringLiteral("message|Prompt Information|OK|Tolvenar setup may be running on the "
                                                 "computer far-away-%1. If it is not, delete the file %2 and start again.")
                                      .arg(QSysInfo::machineHostName(), lockPath),
                                  "returned 0"}));
            QVERIFY2(log.contains(QStringLiteral("LOG_ERROR [StartupFlow::run] the run lock %1 was written on host "
                                                 "far-away-%2, where a run may still be going on; remove that file if "
                                                 "no run is going on there, this run ends!")
                                      .arg(lockPath, QSysInfo::machineHostName())),
                     qPrintable(log));
            QVERIFY(QFileInfo::exists(leftover));
            QFile lock(lockPath);
            QVERIFY(lock.open(QIODevice::ReadOnly));
            QCOMPARE(lock.readAll(), content);
            QCOMPARE(machine.server().requests().size(), 0);
            return;
        }

        QCOMPARE(run.lines, (QStringList{"init", "page 0", "returned 0"}));
        QVERIFY2(!log.contains(QStringLiteral("run lock")), qPrintable(log));
        QVERIFY(!QFileInfo::exists(leftover));
        QVERIFY2(again.finished, qPrintable(again.output));
        QCOMPARE(again.lines, (QStringList{"init", "page 0", "returned 0"}));
        // A run removes its lock file as it ends, where this user may.
        QCOMPARE(QFileInfo::exists(lockPath), fixedFolder);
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
