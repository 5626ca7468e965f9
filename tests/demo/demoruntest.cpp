#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/filetree.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <memory>

// The whole program as a person uses it: the demo site and the real program in a private X
// server, driven by pointer clicks (xdotool) at the places the probe style plug-in reports.
// A first run installs two plug-ins and the client; a second run answers the reinstall
// question and uninstalls everything the first run recorded. Then two starts at once: the
// second says that setup is already running and ends, the first installs everything.
namespace {

const QString &kSelect = DemoDriver::kSelect;
const QString &kMessage = DemoDriver::kMessage;
const QString kMayaGroup = QStringLiteral("Tolvenar 2.4.0 for Maya");
const QString kHoudiniGroup = QStringLiteral("Tolvenar 1.3.1 for Houdini");
const QString &kReinstallQuestion = DemoDriver::kReinstallQuestion;
const QString &kInstalled = DemoDriver::kInstalled;
const QString &kUninstalled = DemoDriver::kUninstalled;
const QString kAlreadyRunning = QStringLiteral("Tolvenar setup is already running. Please finish the other run first.");

} // namespace

class DemoRunTest : public DemoProgramFixture
{
    Q_OBJECT

    bool m_installed = false;
    // What the first run recorded: every file of the file lists, the client's folder.
    QStringList m_recordedFiles;
    QString m_clientDir;

    QStringList logLines() const
    {
        QStringList lines;
        const QStringList logs = QDir(dataDir()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
        for (const QString &log : logs)
            lines += QString::fromLocal8Bit(DemoFiles::readFile(QDir(dataDir()).filePath(log))).split(QStringLiteral("\r\n"));
        return lines;
    }

    // The log line that holds `text`, which must have the whole line form.
    QString logLine(const QString &text) const
    {
        static const QRegularExpression head(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[\\d{4,}\\] LOG_(INFO|ERROR|ALARM) .* [^ ]+:\\d+$"));
        for (const QString &line : logLines()) {
            if (line.contains(text) && head.match(line).hasMatch())
                return line;
        }
        return QString();
    }

    bool siteServed(const QString &target)
    {
        return m_site.output().contains(("demo site: GET " + target).toUtf8() + '\n');
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        // With AW_SCREENSHOT_DIR set, the pages passed are saved there.
        m_driver->setPictureDir(qEnvironmentVariable("AW_SCREENSHOT_DIR"));
        QVERIFY2(startSite({}, &error), qPrintable(error));
    }

    void cleanupTestCase() { m_driver.reset(); }

    // First run: no reinstall question; two Maya plug-ins (the Houdini group unchecked) and the
    // client are installed, recorded and logged, and the client is started.
    void firstRunInstalls()
    {
        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        QString error;

        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"), run.get());
        ProbeSnapshot s = run->last();
        const ProbeWindow *page = s.window(kSelect);
        QVERIFY(!s.window(kMessage)); // no reinstall question on a first run
        QCOMPARE(page->title, QStringLiteral("Tolvenar setup: Installation Folder"));
        const ProbeWidget *maya = page->widgetOfClass(QStringLiteral("QCheckBox"), kMayaGroup);
        const ProbeWidget *houdini = page->widgetOfClass(QStringLiteral("QCheckBox"), kHoudiniGroup);
        QVERIFY2(maya && houdini, qPrintable(s.describe()));
        QCOMPARE(maya->checkState, int(Qt::Checked));
        QCOMPARE(houdini->checkState, int(Qt::Checked));
        const ProbeWidget *client = page->widget(QStringLiteral("checkBox_client"));
        QVERIFY(client);
        QCOMPARE(client->text, QStringLiteral("Kestrelgrid Client"));
        QCOMPARE(client->checkState, int(Qt::Checked));
        QCOMPARE(page->text(QStringLiteral("lineEdit_client_path")), path(QStringLiteral("appdata/programs/Kestrelgrid")));

        // Leave Houdini out.
        DEMO_VERIFY(m_driver->setChecked(*run, kHoudiniGroup, false, &error), error, run.get());
        DEMO_VERIFY(m_driver->install(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmAndExit(*run, kInstalled, &error), error, run.get());
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 0);

        // The plug-in files, exactly as packed, in both Maya versions and not in Houdini.
        const QString mayaSource = QStringLiteral(AW_SOURCE_DIR "/demo/plugins/maya");
        const QStringList packaged = DemoFiles::filesBelow(mayaSource);
        QVERIFY(packaged.size() >= 3);
        for (const char *version : {"2018", "2019"}) {
            const QString scripts = path(QStringLiteral("apps/maya/%1/scripts").arg(QLatin1String(version)));
            for (const QString &rel : packaged)
                QCOMPARE(DemoFiles::readFile(scripts + QLatin1Char('/') + rel), DemoFiles::readFile(mayaSource + QLatin1Char('/') + rel));
        }
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("apps/houdini19.5/tolvenar.json"))));

        // "setting.json": the two plug-ins and the client.
        const QJsonObject setting = DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json"));
        const QJsonArray plugins = setting.value(QStringLiteral("plugin_setup")).toArray();
        QCOMPARE(plugins.size(), 2);
        QSet<QString> names;
        for (const QJsonValue &v : plugins) {
            const QJsonObject p = v.toObject();
            const QString name = p.value(QStringLiteral("cg_name")).toString();
            names.insert(name);
            QCOMPARE(p.value(QStringLiteral("cg_type")).toString(), QStringLiteral("Maya"));
            QCOMPARE(p.value(QStringLiteral("version")).toString(), QStringLiteral("2.4.0"));
            QCOMPARE(p.value(QStringLiteral("is_installed")).toBool(), true);
            const QString folder = path(QStringLiteral("apps/maya/%1/scripts").arg(name));
            QCOMPARE(p.value(QStringLiteral("install_path")).toArray(), QJsonArray{folder});
            // The file list names exactly the files written.
            const QString listPath = p.value(QStringLiteral("file_list")).toString();
            QCOMPARE(listPath, dataDir() + QStringLiteral("/%1/file_list.json").arg(name));
            QStringList listed;
            for (const QJsonValue &f : DemoFiles::readJson(listPath).value(QStringLiteral("file_list")).toArray())
                listed << f.toString();
            listed.sort();
            QStringList expected;
            for (const QString &rel : packaged)
                expected << folder + QLatin1Char('/') + rel;
            expected.sort();
            QCOMPARE(listed, expected);
            m_recordedFiles << listed << listPath;
        }
        QCOMPARE(names, (QSet<QString>{QStringLiteral("2018"), QStringLiteral("2019")}));

        const QJsonObject clientRecord = setting.value(QStringLiteral("client_setup")).toObject();
        m_clientDir = path(QStringLiteral("appdata/programs/Kestrelgrid/Plugin-client"));
        QCOMPARE(clientRecord.value(QStringLiteral("soft_name")).toString(), QStringLiteral("Kestrelgrid"));
        QCOMPARE(clientRecord.value(QStringLiteral("version")).toString(), QStringLiteral("3.2.0"));
        QCOMPARE(clientRecord.value(QStringLiteral("is_installed")).toBool(), true);
        QCOMPARE(clientRecord.value(QStringLiteral("install_path")).toString(), m_clientDir);
        QCOMPARE(clientRecord.value(QStringLiteral("uninst_path")).toString(), m_clientDir);

        // The client: installed silently with the site's command and language, then started.
        QVERIFY(QFileInfo(m_clientDir + QStringLiteral("/uninst.exe")).isExecutable());
        QVERIFY(QFileInfo(m_clientDir + QStringLiteral("/bin/kgclient")).isExecutable());
        const QString installLog = QString::fromUtf8(DemoFiles::readFile(m_clientDir + QStringLiteral("/install.log")));
        QVERIFY2(installLog.contains(QLatin1String("option: --accept-license\noption: en\n")), qPrintable(installLog));
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(m_clientDir + QStringLiteral("/client.log")) && timer.elapsed() < 10000)
            QTest::qWait(100);
        QVERIFY2(DemoFiles::readFile(m_clientDir + QStringLiteral("/client.log")).contains("(demo stand-in) started"),
                 "the client was not started");

        // The log file: the site answer, each task, the end of the run.
        for (const QString &text : {QStringLiteral("[WSConfig::onResultReady] parse site data success"),
                                    QStringLiteral("[SetupTask::startTask] 2018 start setup!"),
                                    QStringLiteral("[SetupTask::startTask] 2019 start setup!"),
                                    QStringLiteral("[SetupTask::startTask] Kestrelgrid start setup!"),
                                    QStringLiteral("[PluginAndClientMananger::onSetupTaskFinished] All setup task are finished!!!")})
            QVERIFY2(!logLine(text).isEmpty(), qPrintable(QStringLiteral("no log line with: ") + text));
        QVERIFY(logLine(QStringLiteral("[SetupTask::startTask] 19.5 start setup!")).isEmpty());

        // What the demo site served: both URL forms the program builds, no Houdini package.
        QVERIFY(siteServed(QStringLiteral("/client/desktop/vedediz/plugin_config.php?v=1&os=windows&lang=1&zone=1")));
        QVERIFY(siteServed(QStringLiteral("/client/desktop/vedediz//plugins/maya/tolvenar-maya-2.4.0.7z")));
        QVERIFY(siteServed(QStringLiteral("/client/desktop/vedediz//client/kestrelgrid-client-setup-3.2.0.run")));
        QVERIFY(!m_site.output().contains("tolvenar-houdini"));
        m_installed = true;
    }

    // Second run: the reinstall question, Reinstall, the uninstall page with what was recorded,
    // Uninstall; everything recorded is gone, then the install page comes back.
    void secondRunUninstalls()
    {
        if (!m_installed)
            QSKIP("needs the first run's installation");
        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        QString error;

        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"), QStringLiteral("no reinstall question"),
                    run.get());
        const ProbeWindow *question = run->last().windowShowing(kMessage, QStringLiteral("label_msg"), kReinstallQuestion);
        QCOMPARE(question->title, QStringLiteral("Prompt Information"));
        QVERIFY(!question->widget(QStringLiteral("btn_ok")));
        QVERIFY(question->widget(QStringLiteral("btn_reinstall")));
        DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());

        const ProbeWindow *page = run->last().window(kSelect);
        QCOMPARE(page->title, QStringLiteral("Uninstall"));
        const ProbeWidget *maya = page->widgetOfClass(QStringLiteral("QCheckBox"), kMayaGroup);
        QVERIFY2(maya, qPrintable(run->last().describe()));
        QCOMPARE(maya->checkState, int(Qt::Checked));
        QVERIFY(!page->widgetOfClass(QStringLiteral("QCheckBox"), kHoudiniGroup));
        const ProbeWidget *client = page->widget(QStringLiteral("checkBox_client"));
        QVERIFY(client);
        QCOMPARE(client->text, QStringLiteral("Kestrelgrid client"));
        QCOMPARE(client->checkState, int(Qt::Checked));
        QCOMPARE(page->text(QStringLiteral("lineEdit_client_path")), m_clientDir);

        DEMO_VERIFY(m_driver->uninstall(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());

        // Everything recorded is gone; the applications' own files stay.
        for (const QString &file : qAsConst(m_recordedFiles))
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        QVERIFY(!QFileInfo::exists(m_clientDir + QStringLiteral("/uninst.exe")));
        QVERIFY(!QFileInfo::exists(m_clientDir + QStringLiteral("/bin/kgclient")));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("apps/maya/2018/scripts/userSetup.mel"))));
        const QJsonObject setting = DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json"));
        QVERIFY(setting.value(QStringLiteral("plugin_setup")).toArray().isEmpty());
        QVERIFY(!setting.value(QStringLiteral("client_setup")).toObject().value(QStringLiteral("is_installed")).toBool());
        QVERIFY(!logLine(QStringLiteral("[PluginAndClientMananger::onUninstallTaskFinished] All uninstall tasks are finished!!!"))
                     .isEmpty());

        // The install page offers the same applications again; Cancel ends the program.
        page = run->last().window(kSelect);
        QVERIFY(page->widgetOfClass(QStringLiteral("QCheckBox"), kHoudiniGroup));
        DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 0);
    }

    // Two starts at once, as one user may make them: the second says that setup is already
    // running and ends, changing nothing; the first installs completely. Once it has ended the
    // program starts again, also after a run that was killed and left its lock file behind.
    void twoStartsAtOnce()
    {
        if (DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json")).value(QStringLiteral("plugin_setup")).toArray().size())
            QSKIP("needs a machine without an installation (the runs before uninstall everything)");
        QString error;
        std::unique_ptr<ProgramRun> first = startProgram(QStringLiteral("probe-first.json"));
        QVERIFY(first);
        DEMO_VERIFY(m_driver->waitForFirstPage(*first) == QLatin1String("install"), QStringLiteral("no install page"),
                    first.get());
        const QStringList logs{QStringLiteral(".log")};
        const QMap<QString, QByteArray> records = FileTree::read(path(QStringLiteral("appdata")), logs);
        const QMap<QString, QByteArray> temporary = FileTree::read(path(QStringLiteral("tmp")));

        // The second start, while the first waits on its install page.
        std::unique_ptr<ProgramRun> second = startProgram(QStringLiteral("probe-second.json"));
        QVERIFY(second);
        DEMO_VERIFY(m_driver->waitForFirstPage(*second) == QLatin1String("message"), QStringLiteral("no message"),
                    second.get());
        const ProbeWindow *message = second->last().windowShowing(kMessage, QStringLiteral("label_msg"), kAlreadyRunning);
        DEMO_VERIFY(message, QStringLiteral("not the already-running message"), second.get());
        QCOMPARE(message->title, QStringLiteral("Prompt Information"));
        DEMO_VERIFY(m_driver->confirmAndExit(*second, kAlreadyRunning, &error), error, second.get());
        QCOMPARE(FileTree::read(path(QStringLiteral("appdata")), logs), records);
        QCOMPARE(FileTree::read(path(QStringLiteral("tmp"))), temporary);
        const QString lockFile = dataDir() + QStringLiteral("/addonwright.lock");
        QVERIFY(!logLine(QStringLiteral("[StartupFlow::run] Tolvenar setup is already running: %1 is held by another "
                                        "run, this run ends!").arg(lockFile))
                     .isEmpty());

        // The first run installs everything it offers, each file as packed and listed.
        DEMO_VERIFY(m_driver->install(*first, &error), error, first.get());
        DEMO_VERIFY(m_driver->confirmAndExit(*first, kInstalled, &error), error, first.get());
        const QJsonObject setting = DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json"));
        QSet<QString> names;
        for (const QJsonValue &value : setting.value(QStringLiteral("plugin_setup")).toArray()) {
            const QJsonObject plugin = value.toObject();
            names.insert(plugin.value(QStringLiteral("cg_name")).toString());
            const QString source = QStringLiteral(AW_SOURCE_DIR "/demo/plugins/")
                + plugin.value(QStringLiteral("cg_type")).toString().toLower();
            const QString folder = plugin.value(QStringLiteral("install_path")).toArray().first().toString();
            QStringList expected;
            for (const QString &rel : DemoFiles::filesBelow(source)) {
                QCOMPARE(DemoFiles::readFile(folder + QLatin1Char('/') + rel), DemoFiles::readFile(source + QLatin1Char('/') + rel));
                expected << folder + QLatin1Char('/') + rel;
            }
            QStringList listed;
            for (const QJsonValue &f : DemoFiles::readJson(plugin.value(QStringLiteral("file_list")).toString())
                                          .value(QStringLiteral("file_list"))
                                          .toArray())
                listed << f.toString();
            listed.sort();
            expected.sort();
            QCOMPARE(listed, expected);
        }
        QCOMPARE(names, (QSet<QString>{QStringLiteral("2018"), QStringLiteral("2019"), QStringLiteral("19.5")}));
        QVERIFY(setting.value(QStringLiteral("client_setup")).toObject().value(QStringLiteral("is_installed")).toBool());
        // Nothing unpacked is left, and the lock went with the run.
        QCOMPARE(DemoFiles::filesBelow(path(QStringLiteral("tmp"))), QStringList());
        QVERIFY(!QFileInfo::exists(lockFile));

        // Killed, a run leaves its lock file behind; the next start goes on all the same.
        std::unique_ptr<ProgramRun> killed = startProgram(QStringLiteral("probe-killed.json"));
        QVERIFY(killed);
        DEMO_VERIFY(m_driver->waitForFirstPage(*killed) == QLatin1String("reinstall"), QStringLiteral("no reinstall question"),
                    killed.get());
        killed->kill();
        QCOMPARE(killed->exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo::exists(lockFile));
        std::unique_ptr<ProgramRun> next = startProgram(QStringLiteral("probe-next.json"));
        QVERIFY(next);
        DEMO_VERIFY(m_driver->waitForFirstPage(*next) == QLatin1String("reinstall"), QStringLiteral("no reinstall question"),
                    next.get());
    }
};

AW_TEST_CLASS(DemoRunTest)
#include "demoruntest.moc"
