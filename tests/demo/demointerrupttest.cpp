#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/filetree.h"
#include "tests/support/heldopen.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <memory>

// Installs that stop part-way, in the real window against the demo site, with a Maya package
// of tens of thousands of files: Cancel, SIGTERM, SIGINT and SIGKILL (then a new start) during its copy,
// which is held half-way until the program has taken the stop.
// Afterwards no file lies in the applications that no recorded list names, nothing the
// applications held before is lost, and the user's own start-up script that the package
// replaces is back as it was once the plug-in is uninstalled.
namespace {

const QString &kProgress = DemoDriver::kProgress;
const QString kMayaGroup = QStringLiteral("Tolvenar 2.4.0 for Maya");
const QString kHoudiniGroup = QStringLiteral("Tolvenar 1.3.1 for Houdini");
const int kBulkFiles = 20000;
const QByteArray kPluginStartup = "// Tolvenar: loads the render-farm shelf\n";
// The copy is held when it comes to this file of the package, half-way through.
const QString kHeldFile = QStringLiteral("/zbulk/050/part_10000.py");

} // namespace

class DemoInterruptTest : public DemoProgramFixture
{
    Q_OBJECT

    QMap<QString, QByteArray> m_appsBefore;

    QString userStartup() const { return path(QStringLiteral("apps/maya/2018/scripts/userSetup.mel")); }

    // The files that the recorded items' lists name.
    QSet<QString> recordedFiles() const
    {
        QSet<QString> named;
        const QJsonObject setting = DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json"));
        for (const QJsonValue &value : setting.value(QStringLiteral("plugin_setup")).toArray()) {
            const QString list = value.toObject().value(QStringLiteral("file_list")).toString();
            const QJsonArray files = DemoFiles::readJson(list).value(QStringLiteral("file_list")).toArray();
            for (const QJsonValue &file : files)
                named.insert(file.toString());
        }
        return named;
    }

    QStringList journalsLeft() const
    {
        QStringList left;
        QDirIterator it(dataDir(), {QStringLiteral("copy_journal")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        return left;
    }

    // What is wrong with the applications' folders: a file that was not there before and that
    // no recorded list names, a file of before that is changed or gone and that no list names,
    // a folder of the copy's that holds no recorded file; and any journal left.
    QStringList problems() const
    {
        QStringList found = journalsLeft();
        const QSet<QString> named = recordedFiles();
        const QString apps = path(QStringLiteral("apps"));
        const QMap<QString, QByteArray> now = FileTree::read(apps);
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            const QString full = apps + QLatin1Char('/') + it.key();
            if (it.key().endsWith(QLatin1Char('/'))) {
                bool holdsRecorded = m_appsBefore.contains(it.key());
                for (auto n = named.cbegin(); !holdsRecorded && n != named.cend(); ++n)
                    holdsRecorded = n->startsWith(full);
                if (!holdsRecorded)
                    found << QStringLiteral("folder named by no record: ") + it.key();
            } else if (!named.contains(full) && m_appsBefore.value(it.key(), "\x01missing") != it.value()) {
                found << QStringLiteral("file named by no record: ") + it.key();
            }
        }
        for (auto it = m_appsBefore.cbegin(); it != m_appsBefore.cend(); ++it) {
            if (!named.contains(apps + QLatin1Char('/') + it.key()) && now.value(it.key(), "\x01missing") != it.value())
                found << QStringLiteral("lost or changed: ") + it.key();
        }
        return found;
    }

    int filesBelow(const QString &folder) const
    {
        int count = 0;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext() && count < 1000000) {
            it.next();
            ++count;
        }
        return count;
    }

    // The program, started so that its copy will wait at kHeldFile until `hold` is released.
    std::unique_ptr<ProgramRun> startHeldProgram(const HeldOpen &hold)
    {
        m_driver->setBaseEnvironment(hold.environment());
        std::unique_ptr<ProgramRun> run = startProgram();
        m_driver->setBaseEnvironment(QProcessEnvironment());
        return run;
    }

    // Install page: Maya only, then Install; returns once its copy is under way and held
    // half-way (a journal is there), however fast the copy is.
    bool startMayaCopy(ProgramRun &run, const HeldOpen &hold, QString *error)
    {
        const QString page = m_driver->waitForFirstPage(run);
        if (page == QLatin1String("reinstall")) {
            // A run before was stopped only after an item was recorded: that goes first.
            if (!m_driver->answerReinstall(run, error) || !m_driver->uninstall(run, error)
                || !waitForLastLine(run, QStringLiteral("All uninstall tasks are finished!!"))
                || !m_driver->confirmUninstalled(run, error))
                return false;
        } else if (page != QLatin1String("install")) {
            *error = QStringLiteral("no install page");
            return false;
        }
        if (!clickInstallWithout(run, {kHoudiniGroup, QStringLiteral("checkBox_client")}, error))
            return false;
        if (!waitWhileRunning(run, 120000, [&hold] { return hold.isHeld(); })) {
            *error = QStringLiteral("the copy did not come to %1").arg(kHeldFile);
            return false;
        }
        if (journalsLeft().isEmpty()) {
            *error = QStringLiteral("the program read %1 before its copy began").arg(kHeldFile);
            return false;
        }
        return true;
    }

    // How many stops the program's log tells of.
    int stopsLogged() const
    {
        int count = 0;
        for (const QString &name : QDir(dataDir()).entryList({QStringLiteral("*.log")}, QDir::Files))
            count += DemoFiles::readFile(dataDir() + QLatin1Char('/') + name).count("Stop setup task");
        return count;
    }

    // Waits until the progress page has shown its last status line: tens of thousands of
    // status lines keep the window busy for a while after the run's message is up.
    static bool waitForLastLine(ProgramRun &run, const QString &line)
    {
        return run.waitFor([&line](const ProbeSnapshot &s) {
            const ProbeWindow *w = s.window(kProgress);
            return w && w->text(QStringLiteral("textEdit_logo")).trimmed().endsWith(line);
        }, 180000);
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        // The demo's site and applications, with a Maya package of tens of thousands of files
        // that also brings its own "userSetup.mel" (the user already has one there).
        const QString source = path(QStringLiteral("source"));
        QVERIFY(DemoFiles::copyTree(QStringLiteral(AW_SOURCE_DIR "/demo"), source, {QStringLiteral("sandbox")}));
        QVERIFY(TestFiles::write(source + QStringLiteral("/plugins/maya/userSetup.mel"), kPluginStartup));
        for (int i = 0; i < kBulkFiles; ++i) {
            QVERIFY(TestFiles::write(source + QStringLiteral("/plugins/maya/zbulk/%1/part_%2.py").arg(i / 200, 3, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0')),
                                     QByteArray("value = ") + QByteArray::number(i) + '\n'));
        }
        QVERIFY2(startSite({QStringLiteral("--source"), source}, &error), qPrintable(error));
        QVERIFY(QFileInfo::exists(userStartup()));
        m_appsBefore = FileTree::read(path(QStringLiteral("apps")));
        QVERIFY(m_appsBefore.contains(QStringLiteral("maya/2018/scripts/userSetup.mel")));
    }

    void cleanupTestCase() { m_driver.reset(); }

    // Cancel on the progress page, "< Back" and then Cancel on the selection page, Esc, or
    // SIGTERM, SIGHUP (the session ends) or SIGINT (Ctrl+C), during the copy: the program undoes
    // the copy before it ends, with exit code 0.
    void stopDuringCopyUndoesIt_data()
    {
        addStopRows();
        QTest::newRow("SIGINT") << "SIGINT";
    }

    void stopDuringCopyUndoesIt()
    {
        QFETCH(QString, how);
        HeldOpen hold(m_sandbox, kHeldFile);
        std::unique_ptr<ProgramRun> run = startHeldProgram(hold);
        QVERIFY(run);
        QString error;
        const int stopsBefore = stopsLogged();
        DEMO_VERIFY(startMayaCopy(*run, hold, &error), error, run.get());
        // The copy goes on once the program has logged the stop.
        const auto stopTaken = [&] {
            if (!waitWhileRunning(*run, 60000, [&] { return stopsLogged() > stopsBefore; }))
                return false;
            hold.release();
            return true;
        };
        DEMO_VERIFY(stopRun(*run, how, &error, stopTaken), error, run.get());
        DEMO_VERIFY(run->waitForExit(60000), QStringLiteral("the program did not end"), run.get());
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 0);
        const QStringList wrong = problems();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join(QLatin1Char('\n'))));
        QCOMPARE(DemoFiles::readFile(userStartup()), m_appsBefore.value(QStringLiteral("maya/2018/scripts/userSetup.mel")));
    }

    // Killed during the copy, the program leaves the copy's journal and files; the next start
    // has settled them by the time it shows its first page.
    void killDuringCopyIsSettledAtTheNextStart()
    {
        HeldOpen hold(m_sandbox, kHeldFile);
        std::unique_ptr<ProgramRun> run = startHeldProgram(hold);
        QVERIFY(run);
        QString error;
        DEMO_VERIFY(startMayaCopy(*run, hold, &error), error, run.get());
        run->kill();
        QCOMPARE(run->exitStatus(), QProcess::CrashExit);
        QVERIFY(!journalsLeft().isEmpty());
        QVERIFY(filesBelow(path(QStringLiteral("apps/maya/2018/scripts/zbulk"))) > 0);

        std::unique_ptr<ProgramRun> next = startProgram();
        QVERIFY(next);
        const QString page = m_driver->waitForFirstPage(*next);
        DEMO_VERIFY(page == QLatin1String("install") || page == QLatin1String("reinstall"), QStringLiteral("no first page"),
                    next.get());
        const QStringList wrong = problems();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join(QLatin1Char('\n'))));
        QCOMPARE(DemoFiles::readFile(userStartup()), m_appsBefore.value(QStringLiteral("maya/2018/scripts/userSetup.mel")));
        next->kill();
    }

    // The whole install replaces the user's start-up script with the plug-in's; the uninstall
    // puts the user's back as it was.
    void userStartupScriptBackAfterUninstall()
    {
        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        QString error;
        const QString page = m_driver->waitForFirstPage(*run);
        if (page == QLatin1String("reinstall")) {
            // What the runs before recorded goes first.
            DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
            DEMO_VERIFY(m_driver->uninstall(*run, &error), error, run.get());
            DEMO_VERIFY(waitForLastLine(*run, QStringLiteral("All uninstall tasks are finished!!")), QStringLiteral("status lines"),
                        run.get());
            DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
        } else {
            DEMO_VERIFY(page == QLatin1String("install"), QStringLiteral("no install page"), run.get());
        }
        DEMO_VERIFY(m_driver->setChecked(*run, kHoudiniGroup, false, &error), error, run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error), error, run.get());
        DEMO_VERIFY(m_driver->install(*run, &error), error, run.get());
        DEMO_VERIFY(waitForLastLine(*run, QStringLiteral("All setup task are finished!!!")), QStringLiteral("status lines"),
                    run.get());
        DEMO_VERIFY(m_driver->confirmAndExit(*run, DemoDriver::kInstalled, &error), error, run.get());
        QCOMPARE(DemoFiles::readFile(userStartup()), kPluginStartup);
        QVERIFY(recordedFiles().contains(userStartup()));
        QVERIFY(journalsLeft().isEmpty());
        QVERIFY(problems().isEmpty());

        run = startProgram();
        QVERIFY(run);
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"), QStringLiteral("no reinstall question"),
                    run.get());
        DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->uninstall(*run, &error), error, run.get());
        DEMO_VERIFY(waitForLastLine(*run, QStringLiteral("All uninstall tasks are finished!!")), QStringLiteral("status lines"),
                    run.get());
        DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
        QCOMPARE(DemoFiles::readFile(userStartup()), m_appsBefore.value(QStringLiteral("maya/2018/scripts/userSetup.mel")));
        QVERIFY(recordedFiles().isEmpty());
        const QMap<QString, QByteArray> now = FileTree::read(path(QStringLiteral("apps")));
        for (auto it = m_appsBefore.cbegin(); it != m_appsBefore.cend(); ++it)
            QCOMPARE(now.value(it.key(), "\x01missing"), it.value());
    }
};

AW_TEST_CLASS(DemoInterruptTest)
#include "demointerrupttest.moc"
