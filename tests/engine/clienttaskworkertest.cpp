/*
 * Runs install and uninstall jobs of the client worker against shell scripts that play the
 * installer and the uninstallers, inside a sandbox folder made anew for each test. A test builds a
 * job, runs the worker on another thread and gets its finished signal, whose argument is 0 for
 * success and 1 for failure; then it looks at recorded arguments, process ids, files or log lines.
 * The tests share process-wide state: the site settings, the wait for child processes, the log
 * capture and the global pool. init() sets the first two to known values, so a test may change
 * them freely.
 */
#include "engine/childprocesswait.h"
#include "engine/clienttaskworker.h"
#include "engine/paths.h"
#include "engine/wsconfig.h"
#include "platform/registrystore.h"
#include "progress/progressmanager.h"
#include "tests/support/filetree.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/processmemory.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/standinprogram.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <memory>

namespace {

// Ends in a backslash so that setUninstallEntry() can append the product key directly.
const char uninstallKey[] = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

bool processGone(qint64 pid)
{
    // Signal 0 sends nothing and just probes the id. ESRCH means there is no such process; one
    // that has ended but was not collected yet still exists for kill() and gives false here. Ids
    // of 0 or less would address process groups, so they are refused.
    return pid > 0 && ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// Gone, or ended and waiting to be collected by whoever took it over.
bool processEnded(qint64 pid)
{
    if (processGone(pid))
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process can vanish between the two checks; no stat file then means it is gone.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // The line reads like "123 (sh) Z 1". The name in parentheses may hold a ')' itself, so the
    // last one counts; here it is at index 7 and the state letter two further, at 9. Z marks a
    // process that has ended and waits to be collected.
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    return end > 0 && text.mid(end + 2, 1) == "Z";
}

bool writeScript(const QString &path, const QString &text)
{
    // The execute permission is needed because the worker starts the path itself and the kernel
    // picks /bin/sh from the first line.
    return TestFiles::write(path, ("#!/bin/sh\n" + text).toUtf8())
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Runs `work` on a thread of its own and waits for it.
void runOnNewThread(const std::function<void()> &work)
{
    // wait() comes before the pointer is dropped: destroying a QThread that still runs ends the
    // program.
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    thread->wait();
}

} // namespace

class ClientTaskWorkerTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<SandboxEnvironment> sandbox;

    // Usable between init() and cleanup() only, while the sandbox exists.
    QString path(const QString &relative) const { return sandbox->path(relative); }

    // The site's client element; `extra` is the text of "uninst_extra_client" (null: no element).
    static void setSiteClient(const QString &extra, const QString &keys = QString())
    {
        // A null text leaves the element out, while an empty one writes it without content;
        // isNull() tells them apart, and the row "empty" of olderClientsRemovedFirst() depends on
        // that. The two-argument arg() fills both places in one pass, so a percent sign in the
        // keys is not taken for a marker.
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
        // "--user mode" holds a blank and must reach the installer as one argument, which
        // installRunsInstallerAndFindsClient() checks.
        info.arguments = QStringList{"/quick", "--user mode"};
        return info;
    }

    // A stand-in installer: records its arguments, then runs `finish`.
    StandInProgram installer(const QStringList &createdUnderInstallDir = {"bin/KgClient.exe", "uninstall/uninst.exe"})
    {
        StandInProgram program(path(QStringLiteral("setup.exe")));
        program.recordArguments(path(QStringLiteral("installer.calls")));
        // createFile() gets a piece of shell text: "$2" is left for the shell to expand to the
        // install folder, and the file name after it is quoted. The default list spells the
        // program KgClient.exe although the job asks for kgclient.exe, so a normal install already
        // needs a search that ignores letter case.
        for (const QString &file : createdUnderInstallDir)
            program.createFile(QStringLiteral("\"$2\"/") + StandInProgram::quoted(file));
        return program;
    }

    static int runOnPool(ClientTaskWorker &worker, int waitMs = 20000)
    {
        QSignalSpy spy(&worker, &ClientTaskWorker::clientTaskFinished);
        // The worker lives on the caller's stack, so the pool must not delete it after the run.
        worker.setAutoDelete(false);
        QThreadPool::globalInstance()->start(&worker);
        // The pool thread may report before a wait on the spy would start: poll the count.
        if (!QTest::qWaitFor([&spy] { return spy.count() > 0; }, waitMs))
            return -1;
        // The signal is sent from within the run; the pool thread must have left the worker before
        // the caller reads its results or destroys it.
        QThreadPool::globalInstance()->waitForDone();
        // A second report counts as an error as well, so -1 matches neither outcome a test
        // expects.
        return spy.count() == 1 ? spy.at(0).at(0).toInt() : -1;
    }

    // Which program runs the job in the tests below.
    enum Role { Installer, Uninstaller, OlderUninstaller };

    // A job whose `role` program is the script `body` ($2 of an installer is its folder); the
    // other programs it needs just succeed.
    ClientTaskInfo jobRunning(int role, const QString &body)
    {
        // The script is written under the file name through which the worker finds the chosen
        // program. The site settings are changed for OlderUninstaller alone, whose program is
        // found through an uninstall entry.
        ClientTaskInfo info;
        if (role == Uninstaller) {
            info.isUninstall = 1;
            info.uninstallDir = path(QStringLiteral("Client"));
            writeScript(path(QStringLiteral("Client/uninst.exe")), body);
            return info;
        }
        const QString installer = path(QStringLiteral("setup.exe"));
        if (role == Installer) {
            writeScript(installer, body);
        } else {
            // Leaving the uninstaller behind is enough for this install to succeed; one that
            // leaves neither file fails.
            writeScript(installer, QStringLiteral("mkdir -p \"$2\" && touch \"$2/uninst.exe\"\n"));
            writeScript(path(QStringLiteral("OldClient/uninstall.exe")), body);
            setUninstallEntry(QStringLiteral("Old"), QStringLiteral("UninstallString"),
                              path(QStringLiteral("OldClient/uninstall.exe")));
            setSiteClient(QStringLiteral("true"), QStringLiteral("Old"));
        }
        return installJob(installer);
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
        // Shorter than the 30 s that cleanup() restores, so a hung script ends a test sooner;
        // tests about timeouts set their own value before the run.
        setChildProcessWaitMs(10000);
        // "false" is the value that keeps older clients from being uninstalled, so a plain install
        // runs one program.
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
        // "<dir>" at index 1 holds the place of the install folder, which is not known until the
        // sandbox exists. Without a language the last argument is dropped, not passed empty.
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
        QTest::addColumn<QString>("exe");          // empty: none found
        QTest::addColumn<QString>("uninstallDir");
        QTest::addColumn<QStringList>("links"); // "LINK>TARGET" under the install folder
        // The top folder is walked first, then "a"; the later hit replaces the earlier one, so the
        // uninstall folder is "a".
        QTest::newRow("two uninstallers: the later in breadth-first order")
            << QStringList{"uninst.exe", "a/uninst.exe", "kgclient.exe"} << "kgclient.exe" << "kgclient.exe" << "a"
            << QStringList();
        // The uninstaller alone makes the run a success, so the program path stays empty and the
        // result is still 0.
        QTest::newRow("empty process name: no program")
            << QStringList{"b/z.dll", "uninst.exe", "a/x.txt"} << "" << "" << "." << QStringList();
        QTest::newRow("folder named like the process: only a file of that name")
            << QStringList{"bin/KGCLIENT", "kgclient.exe/lib/q.so", "kgclient.exe/r.dat", "tool/uninst.exe"}
            << "KgClient.exe" << "bin/KGCLIENT" << "tool" << QStringList();
        QTest::newRow("names that merely contain the name")
            << QStringList{"kgclient", "kgclient.log", "doc/kgclient-notes.sh", "doc/uninst.exe.txt", "uninst.exe"}
            << "kgclient" << "kgclient" << "." << QStringList();
        // ".exe" may be missing from the file, but nothing may follow the name:
        // "kgclient.exe.config" and "uninst.exe.bak" are no hits.
        QTest::newRow("programs without the suffix")
            << QStringList{"bin/kgclient", "bin/kgclient.exe.config", "tools/uninst", "uninst.exe.bak"}
            << "kgclient.exe" << "bin/kgclient" << "tools" << QStringList();
        // "current" leads to "v2" and is listed first; "v2/up" leads back to the top.
        QTest::newRow("links: a folder is also walked where a link reached it first")
            << QStringList{"v2/kgclient.exe", "v2/uninst.exe"} << "kgclient.exe" << "v2/kgclient.exe" << "v2"
            << QStringList{"current>v2", "v2/up>."};
        // Six links to v2 sort before it, and "up" leads back to the top. The walk has to end all
        // the same and to report the files by their real folder, not by a link.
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
            // The target folders are made before the installer runs. The order of the links
            // matters: "current>v2" creates v2, in which the next link "v2/up" is then placed. For
            // "." the target cleans to the install folder itself.
            QVERIFY(QDir().mkpath(target));
            QVERIFY(QFile::link(target, info.installDir + QLatin1Char('/') + link.section(QLatin1Char('>'), 0, 0)));
        }
        ClientTaskWorker worker(info);
        QCOMPARE(runOnPool(worker), 0);
        QCOMPARE(worker.clientExePath(), exe.isEmpty() ? QString() : info.installDir + QLatin1Char('/') + exe);
        QCOMPARE(worker.uninstallDir(),
                 uninstallDir == QLatin1String(".") ? info.installDir : info.installDir + QLatin1Char('/') + uninstallDir);
    }

    // A run that reports success found something itself: an install that left neither the
    // program nor the uninstaller fails, also when an earlier run of the worker found both.
    void secondRunFindsNothing()
    {
        LogLineCapture &log = LogLineCapture::instance();
        const QByteArray runs = StandInProgram::quoted(path(QStringLiteral("runs"))).toLocal8Bit();
        // The first run installs; a later one empties the folder and still ends with 0.
        const QString setup = path(QStringLiteral("setup.exe"));
        // The marker file tells the runs apart: the first finds none, creates it and installs both
        // files, the second finds it and empties the folder.
        QVERIFY(TestFiles::write(setup, "#!/bin/sh\n"
                                        "if [ -e " + runs + " ]; then rm -rf \"$2\"/*; exit 0; fi\n"
                                        ": > " + runs + "\n"
                                        "mkdir -p \"$2/bin\" && : > \"$2/bin/kgclient.exe\" && : > \"$2/uninst.exe\"\n"));
        QVERIFY(QFile::setPermissions(setup, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        const ClientTaskInfo info = installJob(setup);
        ClientTaskWorker worker(info);
        QCOMPARE(runOnPool(worker), 0);
        QCOMPARE(worker.clientExePath(), info.installDir + QStringLiteral("/bin/kgclient.exe"));
        QCOMPARE(worker.uninstallDir(), info.installDir);

        log.clear();
        // The same worker runs again, which works because runOnPool() turned auto-deletion off and
        // counts reports with a new spy.
        QCOMPARE(runOnPool(worker), 1);
        QVERIFY(worker.clientExePath().isEmpty());
        QVERIFY(worker.uninstallDir().isEmpty());
        QVERIFY(log.waitForLine(QStringLiteral(" LOG_ERROR [ClientTaskWorker::doInstallTask] neither the client program "
                                               "\"kgclient.exe\" nor the uninstaller \"uninst.exe\" was found in \"%1\" "
                                               "after the install").arg(info.installDir)));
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
        // It sleeps for 30 s against a wait of 300 ms, so both runs end while the installer is
        // still alive.
        QVERIFY(program.recordPid(path(QStringLiteral("pid"))).sleepSeconds(30).write());
        setChildProcessWaitMs(300);

        ClientTaskWorker worker(installJob(program.path()));
        // QSignalSpy connects directly and counts on the emitting thread; runOnNewThread() returns
        // after that thread has ended, so the count can be read without waiting.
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
        // One recorded call for two runs: the second run failed without starting another installer
        // beside the first.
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
        // The recorded id shows that the installer is running, so stop() hits a process and not a
        // run that has yet to start one.
        QTRY_VERIFY_WITH_TIMEOUT(StandInProgram::readPid(path(QStringLiteral("pid"))) > 0, 5000);
        worker.stop();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(spy.at(0).at(0).toInt(), 1);
        // Below both the 10 s wait set in init() and the script's 30 s sleep, so it was stop()
        // that ended the run.
        QVERIFY(timer.elapsed() < 8000);
        QVERIFY(processGone(StandInProgram::readPid(path(QStringLiteral("pid")))));
        QVERIFY(worker.clientExePath().isEmpty());
    }

    void stopRacingTheInstallersEnd()
    {
        // A quick installer and a stop at varying moments: every run ends with one report.
        StandInProgram program = installer({});
        // The installer leaves no files, so a run that is not stopped in time fails too; the
        // result is not compared, just the number of reports.
        QVERIFY(program.exitWith(0).write());
        for (int i = 0; i < 40; ++i) {
            ClientTaskWorker worker(installJob(program.path()));
            QSignalSpy spy(&worker, &ClientTaskWorker::clientTaskFinished);
            worker.setAutoDelete(false);
            QThreadPool::globalInstance()->start(&worker);
            // 0 to 6300 microseconds in steps of 700, four rounds of ten.
            QThread::usleep((i % 10) * 700);
            worker.stop();
            // No wait on the spy is needed: once the pool is done, a report that has not come will
            // not come.
            QThreadPool::globalInstance()->waitForDone();
            QCOMPARE(spy.count(), 1);
        }
    }

    void stopBeforeTheRunStartsNothing()
    {
        StandInProgram program = installer();
        QVERIFY(program.exitWith(0).write());
        ClientTaskWorker worker(installJob(program.path()));
        // A stop before the run is remembered, so the run that follows reports failure without
        // starting the installer.
        worker.stop();
        QCOMPARE(runOnPool(worker), 1);
        QVERIFY(StandInProgram::readCalls(path(QStringLiteral("installer.calls"))).isEmpty());
    }

    void stopEndsWhatTheProgramStarted_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("timeOut"); // the wait ends it rather than a stop
        QTest::newRow("installer stopped") << int(Installer) << false;
        QTest::newRow("uninstaller stopped") << int(Uninstaller) << false;
        QTest::newRow("older client's uninstaller stopped") << int(OlderUninstaller) << false;
        QTest::newRow("older client's uninstaller past its wait") << int(OlderUninstaller) << true;
    }

    // A program that the worker stops, or that runs past its wait where the worker ends it,
    // ends with everything it started: a helper that would write into the folder later does not.
    void stopEndsWhatTheProgramStarted()
    {
        QFETCH(int, role);
        QFETCH(bool, timeOut);
        const QString helperPid = path(QStringLiteral("helper.pid"));
        const QString late = path(QStringLiteral("Client/late.txt"));
        QVERIFY(QDir().mkpath(path(QStringLiteral("Client"))));
        // The background part is the helper: it writes after 3 s, and its id goes to a file
        // through $!. exec turns the shell itself into the 60 s sleep, so ending that one process
        // alone would leave the helper to write late.txt.
        const QString body = QStringLiteral("( sleep 3; echo late > '%1' ) &\necho $! > '%2'\nexec sleep 60\n")
                                 .arg(late, helperPid);
        ClientTaskWorker worker(jobRunning(role, body));
        // 1.5 s is less than the helper's 3 s, so the worker's timeout comes before the write it
        // has to prevent.
        if (timeOut)
            setChildProcessWaitMs(1500);
        QSignalSpy spy(&worker, &ClientTaskWorker::clientTaskFinished);
        worker.setAutoDelete(false);
        QThreadPool::globalInstance()->start(&worker);
        QTRY_VERIFY_WITH_TIMEOUT(StandInProgram::readPid(helperPid) > 0, 10000);
        const qint64 helper = StandInProgram::readPid(helperPid);
        if (!timeOut)
            worker.stop();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
        QThreadPool::globalInstance()->waitForDone();
        // The helper would have written three seconds after its start; it has ended instead.
        QTRY_VERIFY_WITH_TIMEOUT(processEnded(helper), 5000);
        QVERIFY(!QFileInfo::exists(late));
    }

    // What an installer leaves running once it has succeeded (the client it starts) is the
    // user's: neither a later stop nor the end of the worker ends it.
    void programStartedBySucceededInstallerLivesOn()
    {
        const QString alive = path(QStringLiteral("alive.txt"));
        const QString body = QStringLiteral("mkdir -p \"$2/bin\" && touch \"$2/uninst.exe\" \"$2/bin/kgclient\"\n"
                                            "( sleep 1; echo alive > '%1' ) &\nexit 0\n")
                                 .arg(alive);
        {
            // The worker is stopped and destroyed before the test looks for the file, so the
            // helper has to outlive both.
            ClientTaskWorker worker(jobRunning(Installer, body));
            QCOMPARE(runOnPool(worker), 0);
            worker.stop();
        }
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(alive), 10000);
    }

    void floodingProgramCostsNoMemory_data()
    {
        QTest::addColumn<int>("role");
        QTest::newRow("installer") << int(Installer);
        QTest::newRow("uninstaller") << int(Uninstaller);
        QTest::newRow("older client's uninstaller") << int(OlderUninstaller);
    }

    // A program that writes hundreds of megabytes to its standard output and error costs this
    // process no more than a little memory; the end of its error text still reaches the log.
    void floodingProgramCostsNoMemory()
    {
        AW_RUN_ISOLATED();
        QFETCH(int, role);
        const qint64 flood = 64 * 1024 * 1024;
        // Both streams get 64 MiB, 128 MiB in all, and growth has to stay below 32 MiB. The first
        // arg() fills both %1 and the second the %2 that is left. The installer ends with 3, since
        // its error text is looked for in the log; the other roles end with 0.
        const QString body = QStringLiteral("head -c %1 /dev/zero\nyes 'warning: still busy' | head -c %1 >&2\n"
                                            "echo 'the last words' >&2\n"
                                            "mkdir -p \"$2/bin\" && touch \"$2/uninst.exe\" \"$2/bin/kgclient\"\n"
                                            "exit %2\n")
                                 .arg(flood)
                                 .arg(role == Installer ? 3 : 0);
        ClientTaskWorker worker(jobRunning(role, body));
        LogLineCapture &log = LogLineCapture::instance();
        log.clear();
        // Read after the worker and the log capture are set up, so that their memory is not
        // counted as growth.
        const qint64 before = ProcessMemory::peakKiB();
        QVERIFY(before > 0);
        setChildProcessWaitMs(60000); // a slow (sanitizer) build takes a while for the flood
        QCOMPARE(runOnPool(worker, 60000), role == Installer ? 1 : 0);
        const qint64 after = ProcessMemory::peakKiB();
        if (ProcessMemory::peaksAreMeaningful())
            QVERIFY2(after - before < 32 * 1024, qPrintable(QStringLiteral("peak memory grew from %1 KiB to %2 KiB")
                                                               .arg(before)
                                                               .arg(after)));
        if (role == Installer)
            QVERIFY(log.waitForLine(QStringLiteral("the last words")));
    }

    void uninstallRunsUninst_data()
    {
        QTest::addColumn<QString>("file"); // the uninstaller's file name
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("called");
        QTest::addColumn<int>("failed");
        // An empty argument is passed on as such: the uninstaller sees two arguments, not one.
        QTest::newRow("one empty argument") << "uninst.exe" << QStringList{""} << 0 << QStringList{"silent", ""} << 0;
        QTest::newRow("arguments kept") << "uninst.exe" << QStringList{"/x", "y z"} << 0
                                        << QStringList{"silent", "/x", "y z"} << 0;
        QTest::newRow("non-zero exit code") << "uninst.exe" << QStringList{} << 2 << QStringList{"silent"} << 1;
        // As the install search finds it.
        QTest::newRow("without the suffix") << "uninst" << QStringList{} << 0 << QStringList{"silent"} << 0;
        QTest::newRow("in other letters") << "Uninst.EXE" << QStringList{} << 0 << QStringList{"silent"} << 0;
    }

    void uninstallRunsUninst()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, called);
        QFETCH(int, failed);
        QVERIFY(QDir().mkpath(path(QStringLiteral("Client/bin"))));
        // Beside it, files that only look like it.
        QVERIFY(TestFiles::write(path(QStringLiteral("Client/bin/uninst.exe.log")), "log\n"));
        QVERIFY(TestFiles::write(path(QStringLiteral("Client/bin/uninstall.txt")), "notes\n"));
        StandInProgram uninst(path(QStringLiteral("Client/bin/") + file));
        QVERIFY(uninst.recordArguments(path(QStringLiteral("uninst.calls")))
                    .writeStderr(QStringLiteral("no access\n"))
                    .exitWith(exitCode)
                    .write());

        ClientTaskInfo info;
        info.isUninstall = 1;
        info.uninstallDir = path(QStringLiteral("Client/bin"));
        info.arguments = arguments;
        ClientTaskWorker worker(info);
        // A non-zero exit code of the uninstaller, such as 2, becomes the worker's plain 1.
        QCOMPARE(runOnPool(worker), failed);
        QCOMPARE(StandInProgram::readCalls(path(QStringLiteral("uninst.calls"))), QList<QStringList>{called});
    }

    void uninstallWithoutUninstaller_data()
    {
        QTest::addColumn<QString>("folder"); // under the sandbox; empty: none recorded
        QTest::addColumn<QString>("missing"); // the path the ERROR line names
        QTest::addColumn<int>("failed");
        // An uninstaller missing from a recorded folder gives success and still logs an ERROR
        // line; with no folder recorded the logged path is the bare file name and the job fails.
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
        // The folder part is filled in here, since the sandbox does not exist yet when the rows
        // are made.
        missing.replace(QStringLiteral("<folder>"), info.uninstallDir);
        ClientTaskWorker worker(info);
        QCOMPARE(runOnPool(worker), failed);
        QVERIFY(log.waitForLine(QStringLiteral(" LOG_ERROR [ClientTaskWorker::doUninstallTask] Uninstall app not exsit ")
                                + missing + QLatin1Char(' ')));
    }

    void clientFolderMeetingTheDataFolder_data()
    {
        QTest::addColumn<bool>("uninstall");
        QTest::addColumn<QString>("folder"); // "%": the data folder, "@": the sandbox
        QTest::newRow("install into the data folder") << false << "%";
        QTest::newRow("install into a folder in it") << false << "%/Plugin-client";
        QTest::newRow("install into a folder that holds it") << false << "@/appdata";
        // The path as written lies outside the data folder; it leads in through the link "to-data"
        // made in the test, so links have to be resolved before the comparison.
        QTest::newRow("install into it through a link") << false << "@/to-data/Plugin-client";
        QTest::newRow("uninstall a client recorded in the data folder") << true << "%";
        QTest::newRow("uninstall a client recorded in a folder that holds it") << true << "@/appdata/Kestrelgrid";
    }

    // A client's folder never meets the data folder: no installer runs into it, and no
    // uninstaller there runs, which could take the records with its own folder.
    void clientFolderMeetingTheDataFolder()
    {
        QFETCH(bool, uninstall);
        QFETCH(QString, folder);
        const QString data = dataDir();
        const QString records = data + QStringLiteral("/local/setting.json");
        QVERIFY(TestFiles::write(records, "{}"));
        QVERIFY(QFile::link(data, path(QStringLiteral("to-data"))));
        folder.replace(QLatin1Char('%'), data).replace(QLatin1Char('@'), sandbox->root());
        LogLineCapture &log = LogLineCapture::instance();
        log.clear();

        ClientTaskInfo info;
        StandInProgram program = installer();
        // Were the uninstall script to run, it would delete its own folder and with it the
        // records, so both files still being there shows that it did not.
        if (uninstall) {
            // An uninstaller that takes its whole folder with it.
            QVERIFY(writeScript(folder + QStringLiteral("/uninst.exe"), QStringLiteral("rm -rf \"$(dirname \"$0\")\"\n")));
            info.isUninstall = 1;
            info.uninstallDir = folder;
        } else {
            QVERIFY(program.exitWith(0).write());
            info = installJob(program.path());
            info.installDir = folder;
        }
        ClientTaskWorker worker(info);
        QCOMPARE(runOnPool(worker), 1);
        QVERIFY(QFileInfo::exists(records));
        if (uninstall)
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/uninst.exe")));
        else
            QVERIFY(StandInProgram::readCalls(path(QStringLiteral("installer.calls"))).isEmpty());
        // The line names the folder as the job gave it, not the place a link leads to.
        QVERIFY(log.waitForLine(QStringLiteral(" LOG_ERROR [ClientTaskWorker::%1] the client folder \"%2\" is, holds or "
                                               "lies in the data folder \"%3\"")
                                    .arg(QLatin1String(uninstall ? "doUninstallTask" : "doInstallTask"), folder, data)));
    }

    void unrecordedInstallLeavesNothing_data()
    {
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("before"); // "missing" (with the folder above it), "empty", "holds files"
        // Five ends by three folder states give 15 rows; the recorded case is added once below.
        for (const char *end : {"fails", "stopped", "past its time, then stopped", "finds nothing", "not recorded"}) {
            for (const char *before : {"missing", "empty", "holds files"})
                QTest::addRow("%s, folder %s", end, before) << QString::fromLatin1(end) << QString::fromLatin1(before);
        }
        QTest::newRow("recorded, folder holds files") << "recorded" << "holds files";
    }

    // An install that ends without a record leaves nothing of itself, once its installer has
    // ended: it failed or was stopped after writing its files, it left neither the program nor
    // the uninstaller, or it succeeded and the owner did not record it. The folders it made go;
    // a folder that was there keeps what it held. The log tells what happened, and no ERROR
    // line is without its text. A recorded install keeps its files.
    void unrecordedInstallLeavesNothing()
    {
        QFETCH(QString, end);
        QFETCH(QString, before);
        // "new" is missing too, so the installer creates two levels and both have to go again.
        const QString top = path(QStringLiteral("new"));
        const QString folder = before == QLatin1String("missing") ? top + QStringLiteral("/Kestrel Client")
                                                                   : path(QStringLiteral("Kestrel Client"));
        if (before != QLatin1String("missing"))
            QVERIFY(QDir().mkpath(folder));
        if (before == QLatin1String("holds files")) {
            QVERIFY(TestFiles::write(folder + QStringLiteral("/notes.txt"), "mine\n"));
            // Put in "bin", which the installer writes to as well: its own files must go from
            // there and this one must stay.
            QVERIFY(TestFiles::write(folder + QStringLiteral("/bin/settings.ini"), "mine too\n"));
        }
        const QMap<QString, QByteArray> held = FileTree::read(folder);

        const QString written = path(QStringLiteral("written"));
        // A file that cannot be written ends the script with 3. "finds nothing" leaves y.so alone
        // behind, which is neither the program nor the uninstaller, so the exit code 0 does not
        // save the run.
        QString body = QStringLiteral("mkdir -p \"$2/bin\" \"$2/lib/x\" && : > \"$2/lib/x/y.so\" || exit 3\n");
        if (end != QLatin1String("finds nothing"))
            body += QStringLiteral(": > \"$2/bin/kgclient.exe\" && : > \"$2/uninst.exe\" || exit 3\n");
        // In the two stopping cases the file "written" is made after the client files, so a test
        // that waits for it stops an installer that has something to clean up.
        if (end == QLatin1String("fails"))
            body += QStringLiteral("echo 'disk full' >&2\nexit 3\n");
        else if (end.startsWith(QLatin1String("stopped")) || end.startsWith(QLatin1String("past")))
            body += QStringLiteral(": > '%1'\nexec sleep 30\n").arg(written);
        ClientTaskInfo info = jobRunning(Installer, body);
        info.installDir = folder;
        if (end.startsWith(QLatin1String("past")))
            setChildProcessWaitMs(1500);
        LogLineCapture &log = LogLineCapture::instance();
        log.clear();

        ClientTaskWorker worker(info);
        QSignalSpy spy(&worker, &ClientTaskWorker::clientTaskFinished);
        worker.setAutoDelete(false);
        QThreadPool::globalInstance()->start(&worker);
        // Just the plain stop is sent here. In the "past its time" case the worker gives up by
        // itself after 1.5 s and reports failure before the test calls stop().
        if (end == QLatin1String("stopped")) {
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(written), 10000);
            worker.stop();
        }
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
        QThreadPool::globalInstance()->waitForDone();
        const bool succeeded = end == QLatin1String("not recorded") || end == QLatin1String("recorded");
        QCOMPARE(spy.at(0).at(0).toInt(), succeeded ? 0 : 1);
        if (end.startsWith(QLatin1String("past"))) {
            // The installer still runs: what it writes stays until it has ended.
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/uninst.exe")));
            // The order matters: stop() ends the installer still running, and the files can be
            // removed once nothing writes them.
            worker.stop();
            worker.discardInstall();
        } else if (end == QLatin1String("not recorded")) {
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/uninst.exe")));
            worker.discardInstall();
        } else if (end == QLatin1String("recorded")) {
            // After keepInstall() a call of discardInstall() must change nothing.
            worker.keepInstall();
            worker.discardInstall();
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/uninst.exe")));
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/lib/x/y.so")));
            QCOMPARE(FileTree::read(folder).value(QStringLiteral("notes.txt")), QByteArray("mine\n"));
            return;
        }

        // In the cases that do not call discardInstall() above, a failed run, a plain stop and an
        // install that left nothing to find, the worker has to clean up by itself before the pool
        // is done.
        if (before == QLatin1String("missing"))
            QVERIFY2(!QFileInfo::exists(top), qPrintable(FileTree::read(top).keys().join(QLatin1Char(' '))));
        else
            QCOMPARE(FileTree::read(folder), held);
        QVERIFY(log.waitForLine(QStringLiteral(" LOG_INFO [ClientTaskWorker::discardInstall] the client install into "
                                               "\"%1\" ended without a record; ")
                                    .arg(folder)));
        if (end == QLatin1String("fails"))
            QVERIFY(log.hasLine(QStringLiteral(" LOG_ERROR [ClientTaskWorker::doInstallTask] %1 ended with exit code 3: "
                                               "disk full ")
                                    .arg(info.installerPath)));
        if (end == QLatin1String("stopped"))
            QVERIFY(log.hasLine(QStringLiteral(" LOG_INFO [ClientTaskWorker::doInstallTask] %1 was stopped ")
                                    .arg(info.installerPath)));
        // Matches a line such as "LOG_ERROR [A::b] c.cpp:12", where the source position follows
        // the brackets with no text between.
        const QRegularExpression emptyText(QStringLiteral("LOG_ERROR \\[[\\w:]+\\]\\s+\\w+\\.cpp:\\d+\\s*$"));
        for (const QString &line : log.lines())
            QVERIFY2(!emptyText.match(line).hasMatch(), qPrintable(line));
    }

    void olderClientsRemovedFirst_data()
    {
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("removed");
        // Just the exact text "false" keeps older clients; "False" and an empty text let them be
        // removed.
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
        // The keys are separated by semicolons. "Missing" has no uninstall entry and must not stop
        // the install.
        setSiteClient(flag, QStringLiteral("OldOne;OldQuoted;Missing"));

        ClientTaskWorker worker(installJob(program.path()));
        QCOMPARE(runOnPool(worker), 0);
        QCOMPARE(StandInProgram::readCalls(calls), removed ? QList<QStringList>{{"silent"}} : QList<QStringList>{});
        QCOMPARE(StandInProgram::readCalls(path(QStringLiteral("installer.calls"))).size(), 1);
    }

    void olderUninstallerPastTheWaitIsKilled()
    {
        StandInProgram oldSlow(path(QStringLiteral("OldSlow.exe")));
        // Sleeps 30 s against a wait of 3 s. Unlike an installer past its wait, an older
        // uninstaller is killed, and the install goes on and can still succeed.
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
