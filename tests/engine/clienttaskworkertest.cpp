#include "engine/childprocesswait.h"
#include "engine/clienttaskworker.h"
#include "engine/wsconfig.h"
#include "platform/registrystore.h"
#include "progress/progressmanager.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/standinprogram.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <memory>

namespace {

const char uninstallKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// Runs `work` on a thread of its own and waits for it.
void runOnNewThread(const std::function<void()> &work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    thread->wait();
}

} // namespace

class ClientTaskWorkerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SandboxEnvironment> sandbox;

    QString path(const QString &relative) const { return sandbox->path(relative); }

    // The site's client element; `extra` is the text of "uninst_extra_client" (null: no element).
    static void setSiteClient(const QString &extra, const QString &keys = QString())
    {
        QString xml = QStringLiteral("<site><client name=\"Kestrel\" process_name=\"kgclient.exe\">");
        if (!extra.isNull())
            xml += QStringLiteral("<uninst_extra_client product=\"%1\">%2</uninst_extra_client>").arg(keys, extra);
        xml += QStringLiteral("</client></site>");
        QVERIFY(WSConfig::instance()->parse_site(xml));
    }

    static void setUninstallEntry(const QString &key, const QString &name, const QString &value)
    {
        QVERIFY(platform::writeRegistryValue(QString::fromLatin1(uninstallKey) + key, name, value));
    }

    ClientTaskInfo installJob(const QString &installer) const
    {
        ClientTaskInfo info;
        info.isUninstall = 0;
        info.installerPath = installer;
        info.installDir = path(QStringLiteral("Kestrel Client"));
        info.uninstallerName = QStringLiteral("uninst.exe");
        info.processName = QStringLiteral("kgclient.exe");
        info.language = QStringLiteral("en");
        info.arguments = QStringList{"/quick", "--user mode"};
        return info;
    }

    // A stand-in installer: records its arguments, then runs `finish`.
    StandInProgram installer(const QStringList &createdUnderInstallDir = {"bin/KgClient.exe", "uninstall/uninst.exe"})
    {
        StandInProgram program(path(QStringLiteral("setup.exe")));
        program.recordArguments(path(QStringLiteral("installer.calls")));
        for (const QString &file : createdUnderInstallDir)
            program.createFile(QStringLiteral("\"$2\"/") + StandInProgram::quoted(file));
        return program;
    }

    static int runOnPool(ClientTaskWorker &worker, int waitMs = 20000)
    {
        QSignalSpy spy(&worker, &ClientTaskWorker::clientTaskFinished);
        worker.setAutoDelete(false);
        QThreadPool::globalInstance()->start(&worker);
        // The pool thread may report before a wait on the spy would start: poll the count.
        if (!QTest::qWaitFor([&spy] { return spy.count() > 0; }, waitMs))
            return -1;
        QThreadPool::globalInstance()->waitForDone();
        return spy.count() == 1 ? spy.at(0).at(0).toInt() : -1;
    }

private slots:
    void initTestCase()
    {
        // The workers post status texts; the manager belongs to the main thread, as in the program.
        ProgressManager::instance();
    }

    void init()
    {
        sandbox.reset(new SandboxEnvironment);
        QVERIFY(sandbox->isValid());
        setChildProcessWaitMs(10000);
        setSiteClient(QStringLiteral("false"));
    }

    void cleanup()
    {
        setChildProcessWaitMs(30000);
        sandbox.reset();
    }

    void installRunsInstallerAndFindsClient_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("with language") << "en" << QStringList{"silent", "<dir>", "/quick", "--user mode", "en"};
        QTest::newRow("without language") << "" << QStringList{"silent", "<dir>", "/quick", "--user mode"};
    }

    void installRunsInstallerAndFindsClient()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, arguments);
        StandInProgram program = installer();
        QVERIFY(program.writeStdout(QString(5000, QLatin1Char('o'))).exitWith(0).write());

        ClientTaskInfo info = installJob(program.path());
        info.language = language;
        arguments.replace(1, info.installDir);
        ClientTaskWorker worker(info);
        QCOMPARE(runOnPool(worker), 0);
        QCOMPARE(StandInProgram::readCalls(path(QStringLiteral("installer.calls"))), QList<QStringList>{arguments});
        QCOMPARE(worker.clientExePath(), info.installDir + QStringLiteral("/bin/KgClient.exe"));
        QCOMPARE(worker.uninstallDir(), info.installDir + QStringLiteral("/uninstall"));
    }

    void searchKeepsTheLastHit_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("processName");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("uninstallDir");
        QTest::addColumn<QStringList>("links"); // "LINK>TARGET" under the install folder
        QTest::newRow("two uninstallers: the later in breadth-first order")
            << QStringList{"uninst.exe", "a/uninst.exe", "kgclient.exe"} << "kgclient.exe" << "kgclient.exe" << "a"
            << QStringList();
        QTest::newRow("empty process name: last other file")
            << QStringList{"b/z.dll", "uninst.exe", "a/x.txt"} << "" << "b/z.dll" << "." << QStringList();
        QTest::newRow("folder named like the process")
            << QStringList{"kgclient.exe/lib/q.so", "kgclient.exe/r.dat", "tool/uninst.exe"} << "KgClient.exe"
            << "kgclient.exe/lib/q.so" << "tool" << QStringList();
        // "current" leads to "v2" and is listed first; "v2/up" leads back to the top.
        QTest::newRow("links: a folder is also walked where a link reached it first")
            << QStringList{"v2/kgclient.exe", "v2/uninst.exe"} << "kgclient.exe" << "v2/kgclient.exe" << "v2"
            << QStringList{"current>v2", "v2/up>."};
        QTest::newRow("links: more aliases listed before the real folder than the link bound")
            << QStringList{"v2/kgclient.exe", "v2/uninst.exe"} << "kgclient.exe" << "v2/kgclient.exe" << "v2"
            << QStringList{"a>v2", "b>v2", "c>v2", "d>v2", "e>v2", "f>v2", "v2/up>."};
    }

    void searchKeepsTheLastHit()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, processName);
        QFETCH(QString, exe);
        QFETCH(QString, uninstallDir);
        QFETCH(QStringList, links);
        StandInProgram program = installer(files);
        QVERIFY(program.exitWith(0).write());

        ClientTaskInfo info = installJob(program.path());
        info.processName = processName;
        for (const QString &link : qAsConst(links)) {
            const QString target = QDir::cleanPath(info.installDir + QLatin1Char('/') + link.section(QLatin1Char('>'), 1));
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, info.installDir + QLatin1Char('/') + link.section(QLatin1Char('>'), 0, 0)));
        }
        ClientTaskWorker worker(info);
        QCOMPARE(runOnPool(worker), 0);
        QCOMPARE(worker.clientExePath(), info.installDir + QLatin1Char('/') + exe);
        QCOMPARE(worker.uninstallDir(),
                 uninstallDir == QLatin1String(".") ? info.installDir : info.installDir + QLatin1Char('/') + uninstallDir);
    }

    void failingInstallerFails_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("exists");
        QTest::newRow("non-zero exit code") << 3 << true;
        QTest::newRow("installer missing") << 0 << false;
    }

    void failingInstallerFails()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, exists);
        StandInProgram program = installer();
        program.writeStderr(QStringLiteral("disk full\n")).exitWith(exitCode);
        if (exists)
            QVERIFY(program.write());

        ClientTaskWorker worker(installJob(program.path()));
        QCOMPARE(runOnPool(worker), 1);
        QVERIFY(worker.clientExePath().isEmpty());
        QVERIFY(worker.uninstallDir().isEmpty());
    }

    void installerPastTheWaitKeepsRunningAndBlocksRetry()
    {
        StandInProgram program = installer();
        QVERIFY(program.recordPid(path(QStringLiteral("pid"))).sleepSeconds(30).write());
        setChildProcessWaitMs(300);

        ClientTaskWorker worker(installJob(program.path()));
        QSignalSpy spy(&worker, &ClientTaskWorker::clientTaskFinished);
        // Two runs on two different threads, as retries on the pool may be.
        runOnNewThread([&worker] { worker.run(); });
        // The run gave up waiting; the installer goes on and records its id when it gets to it.
        QTRY_VERIFY_WITH_TIMEOUT(StandInProgram::readPid(path(QStringLiteral("pid"))) > 0, 10000);
        const qint64 pid = StandInProgram::readPid(path(QStringLiteral("pid")));
        QVERIFY(!processGone(pid));
        runOnNewThread([&worker] { worker.run(); });
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        QCOMPARE(spy.at(1).at(0).toInt(), 1);
        QCOMPARE(StandInProgram::readCalls(path(QStringLiteral("installer.calls"))).size(), 1);
        QVERIFY(!processGone(pid));

        // No run is waiting now: stop kills the installer left running.
        worker.stop();
        QVERIFY(processGone(pid));
    }

    void stopKillsRunningInstaller()
    {
        StandInProgram program = installer();
        QVERIFY(program.recordPid(path(QStringLiteral("pid"))).sleepSeconds(30).write());

        ClientTaskWorker worker(installJob(program.path()));
        QSignalSpy spy(&worker, &ClientTaskWorker::clientTaskFinished);
        worker.setAutoDelete(false);
        QElapsedTimer timer;
        timer.start();
        QThreadPool::globalInstance()->start(&worker);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProgram::readPid(path(QStringLiteral("pid"))) > 0, 5000);
        worker.stop();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        QVERIFY(timer.elapsed() < 8000);
        QVERIFY(processGone(StandInProgram::readPid(path(QStringLiteral("pid")))));
        QVERIFY(worker.clientExePath().isEmpty());
    }

    void stopRacingTheInstallersEnd()
    {
        // A quick installer and a stop at varying moments: every run ends with one report.
        StandInProgram program = installer({});
        QVERIFY(program.exitWith(0).write());
        for (int i = 0; i < 40; ++i) {
            ClientTaskWorker worker(installJob(program.path()));
            QSignalSpy spy(&worker, &ClientTaskWorker::clientTaskFinished);
            worker.setAutoDelete(false);
            QThreadPool::globalInstance()->start(&worker);
            QThread::usleep((i % 10) * 700);
            worker.stop();
            QThreadPool::globalInstance()->waitForDone();
            QCOMPARE(spy.count(), 1);
        }
    }

    void stopBeforeTheRunStartsNothing()
    {
        StandInProgram program = installer();
        QVERIFY(program.exitWith(0).write());
        ClientTaskWorker worker(installJob(program.path()));
        worker.stop();
        QCOMPARE(runOnPool(worker), 1);
        QVERIFY(StandInProgram::readCalls(path(QStringLiteral("installer.calls"))).isEmpty());
    }

    void uninstallRunsUninst_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("called");
        QTest::addColumn<int>("failed");
        QTest::newRow("one empty argument") << QStringList{""} << 0 << QStringList{"silent", ""} << 0;
        QTest::newRow("arguments kept") << QStringList{"/x", "y z"} << 0 << QStringList{"silent", "/x", "y z"} << 0;
        QTest::newRow("non-zero exit code") << QStringList{} << 2 << QStringList{"silent"} << 1;
    }

    void uninstallRunsUninst()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, called);
        QFETCH(int, failed);
        QVERIFY(QDir().mkpath(path(QStringLiteral("Client/bin"))));
        StandInProgram uninst(path(QStringLiteral("Client/bin/uninst.exe")));
        QVERIFY(uninst.recordArguments(path(QStringLiteral("uninst.calls")))
                    .writeStderr(QStringLiteral("no access\n"))
                    .exitWith(exitCode)
                    .write());

        ClientTaskInfo info;
        info.isUninstall = 1;
        info.uninstallDir = path(QStringLiteral("Client/bin"));
        info.arguments = arguments;
        ClientTaskWorker worker(info);
        QCOMPARE(runOnPool(worker), failed);
        QCOMPARE(StandInProgram::readCalls(path(QStringLiteral("uninst.calls"))), QList<QStringList>{called});
    }

    void uninstallWithoutUninstaller_data()
    {
        QTest::addColumn<QString>("folder"); // under the sandbox; empty: none recorded
        QTest::addColumn<QString>("missing"); // the path the ERROR line names
        QTest::addColumn<int>("failed");
        QTest::newRow("folder without uninst.exe: counts as uninstalled")
            << "Nothing here" << "<folder>/uninst.exe" << 0;
        QTest::newRow("no folder recorded: no uninstaller, the uninstall fails") << "" << "uninst.exe" << 1;
    }

    void uninstallWithoutUninstaller()
    {
        QFETCH(QString, folder);
        QFETCH(QString, missing);
        QFETCH(int, failed);
        LogLineCapture &log = LogLineCapture::instance();
        log.clear();
        ClientTaskInfo info;
        info.isUninstall = 1;
        info.uninstallDir = folder.isEmpty() ? folder : path(folder);
        missing.replace(QStringLiteral("<folder>"), info.uninstallDir);
        ClientTaskWorker worker(info);
        QCOMPARE(runOnPool(worker), failed);
        QVERIFY(log.waitForLine(QStringLiteral(" LOG_ERROR [ClientTaskWorker::doUninstallTask] Uninstall app not exsit ")
                                + missing + QLatin1Char(' ')));
    }

    void olderClientsRemovedFirst_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("removed");
        QTest::newRow("false") << "false" << false;
        QTest::newRow("False") << "False" << true;
        QTest::newRow("empty") << "" << true;
        QTest::newRow("true") << "true" << true;
    }

    void olderClientsRemovedFirst()
    {
        QFETCH(QString, flag);
        QFETCH(bool, removed);
        const QString calls = path(QStringLiteral("old.calls"));
        StandInProgram oldOne(path(QStringLiteral("Old One/uninstall.exe")));
        StandInProgram oldQuoted(path(QStringLiteral("OldQuoted.exe")));
        QVERIFY(QDir().mkpath(path(QStringLiteral("Old One"))));
        QVERIFY(oldOne.recordArguments(calls).exitWith(5).write());
        QVERIFY(oldQuoted.recordArguments(calls).exitWith(0).write());
        StandInProgram program = installer();
        QVERIFY(program.exitWith(0).write());

        setUninstallEntry(QStringLiteral("OldOne"), QStringLiteral("UninstallString"), oldOne.path());
        setUninstallEntry(QStringLiteral("OldOne"), QStringLiteral("DisplayName"), QStringLiteral("Old One"));
        setUninstallEntry(QStringLiteral("OldQuoted"), QStringLiteral("UninstallString"),
                          QLatin1Char('"') + oldQuoted.path() + QLatin1Char('"'));
        setSiteClient(flag, QStringLiteral("OldOne;OldQuoted;Missing"));

        ClientTaskWorker worker(installJob(program.path()));
        QCOMPARE(runOnPool(worker), 0);
        QCOMPARE(StandInProgram::readCalls(calls), removed ? QList<QStringList>{{"silent"}} : QList<QStringList>{});
        QCOMPARE(StandInProgram::readCalls(path(QStringLiteral("installer.calls"))).size(), 1);
    }

    void olderUninstallerPastTheWaitIsKilled()
    {
        StandInProgram oldSlow(path(QStringLiteral("OldSlow.exe")));
        QVERIFY(oldSlow.recordPid(path(QStringLiteral("slow.pid"))).sleepSeconds(30).write());
        StandInProgram program = installer();
        QVERIFY(program.exitWith(0).write());
        setUninstallEntry(QStringLiteral("OldSlow"), QStringLiteral("UninstallString"), oldSlow.path());
        setSiteClient(QStringLiteral("true"), QStringLiteral("OldSlow"));
        // Long enough for the real installer to start and end on a busy machine; the old
        // uninstaller sleeps far longer.
        setChildProcessWaitMs(3000);

        ClientTaskWorker worker(installJob(program.path()));
        QCOMPARE(runOnPool(worker), 0);
        QVERIFY(processGone(StandInProgram::readPid(path(QStringLiteral("slow.pid")))));
        QCOMPARE(StandInProgram::readCalls(path(QStringLiteral("installer.calls"))).size(), 1);
    }
};

AW_TEST_CLASS(ClientTaskWorkerTest)
#include "clienttaskworkertest.moc"
