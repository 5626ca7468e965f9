#include "programrun.h"
#include "tests/support/testregistry.h"
#include "xvfbserver.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The whole program as a person uses it: the demo site and the real program in a private X
// server, driven by pointer clicks (xdotool) at the places the probe style plug-in reports.
// A first run installs two plug-ins and the client; a second run answers the reinstall
// question and uninstalls everything the first run recorded.
namespace {

const int kPageTimeoutMs = 120000; // start-up (site request and scan) or a whole install run
const int kClickTimeoutMs = 15000; // the effect of one click
const int kExitTimeoutMs = 30000;

const QString kSelect = QStringLiteral("SelectDialog");
const QString kMessage = QStringLiteral("CommonDialog");
const QString kMayaGroup = QStringLiteral("Tolvenar 2.4.0 for Maya");
const QString kHoudiniGroup = QStringLiteral("Tolvenar 1.3.1 for Houdini");
const QString kReinstallQuestion = QStringLiteral("Tolvenar plugin is already installed, do you want to reinstall");
const QString kInstalled = QStringLiteral("Installation was successful!");
const QString kUninstalled = QStringLiteral("Application uninstall finished!");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

// The files below `folder`, as paths relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

// The select page that is up, with its Install or Uninstall button.
bool selectPage(const ProbeSnapshot &s, const QString &button)
{
    const ProbeWindow *w = s.window(kSelect);
    return w && w->widget(QStringLiteral("btn_ok"), button);
}

// The progress page reports a failed task (the run then never finishes).
bool taskFailed(const ProbeSnapshot &s)
{
    const ProbeWindow *w = s.window(QStringLiteral("ProgressDialog"));
    return w && w->text(QStringLiteral("textEdit_logo")).contains(QRegularExpression(QStringLiteral("(setup|uninstall) failed!!")));
}

// Like QVERIFY2, with the diagnosis (screenshot, windows, outputs) made only on failure.
#define DEMO_VERIFY(condition, what, run)               \
    do {                                                \
        if (!(condition))                               \
            QFAIL(qPrintable(diagnose((what), (run)))); \
    } while (false)

} // namespace

class DemoRunTest : public QObject
{
    Q_OBJECT

    XvfbServer m_x;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_sandbox;
    QProcess m_site;
    QByteArray m_siteOutput;
    QString m_hostUrl;
    bool m_installed = false;
    // What the first run recorded: every file of the file lists, the client's folder.
    QStringList m_recordedFiles;
    QString m_clientDir;
    int m_failures = 0;

    QString path(const QString &relative) const { return m_sandbox + QLatin1Char('/') + relative; }
    QString dataDir() const { return path(QStringLiteral("appdata/Kestrelgrid/Plugin-client")); }

    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(AW_PROBE_PLUGIN_DIR));
        env.insert(QStringLiteral("QT_STYLE_OVERRIDE"), QStringLiteral("awprobe"));
        env.insert(QStringLiteral("AW_PROBE_FILE"), path(QStringLiteral("probe.json")));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        for (const char *name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                                 "QT_IM_MODULE", "XDG_RUNTIME_DIR", "SSL_CERT_FILE", "ADDONWRIGHT_CONFIG_DIR"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

    std::unique_ptr<ProgramRun> startProgram()
    {
        const QStringList command = {QStringLiteral(AW_SOURCE_DIR "/demo/start-program.sh"), m_sandbox, m_hostUrl,
                                     QStringLiteral(AW_PROGRAM)};
        std::unique_ptr<ProgramRun> run(
            new ProgramRun(command, programEnvironment(), path(QStringLiteral("probe.json")), m_x.display()));
        QString error;
        if (!run->start(&error)) {
            qWarning("%s", qPrintable(error));
            return nullptr;
        }
        return run;
    }

    // Everything that helps to see why a step failed (a screenshot, the windows, the outputs)
    // goes to the test's output; returns `what` for the failure message.
    QString diagnose(const QString &what, ProgramRun *run)
    {
        const QString shot = QStringLiteral(AW_TEST_OUTPUT_DIR "/demo-run-failure-%1.png").arg(++m_failures);
        const bool saved = m_x.screenshot(shot);
        m_siteOutput += m_site.readAll();
        QString text = what + QLatin1Char('\n');
        text += saved ? QStringLiteral("screenshot: %1\n").arg(shot) : QStringLiteral("(no screenshot)\n");
        if (run) {
            text += QStringLiteral("windows:\n") + run->last().describe();
            text += QStringLiteral("program output:\n") + run->output().right(4000);
            if (!run->isRunning())
                text += QStringLiteral("\nprogram ended with %1").arg(run->exitCode());
        }
        text += QStringLiteral("\ndemo site:\n") + QString::fromLocal8Bit(m_siteOutput.right(3000));
        qWarning().noquote() << text;
        return what + QStringLiteral(" (details above)");
    }

    // Clicks a widget of a window and waits for the effect.
    bool clickAndWait(ProgramRun *run, const ProbeWidget &widget,
                      const std::function<bool(const ProbeSnapshot &)> &effect, QString *error)
    {
        if (!run->click(widget, error))
            return false;
        if (run->waitFor(effect, kClickTimeoutMs))
            return true;
        *error = QStringLiteral("no effect of clicking %1 \"%2\"").arg(widget.name, widget.text);
        return false;
    }

    QStringList logLines() const
    {
        QStringList lines;
        const QStringList logs = QDir(dataDir()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name);
        for (const QString &log : logs)
            lines += QString::fromLocal8Bit(readFile(QDir(dataDir()).filePath(log))).split(QStringLiteral("\r\n"));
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

    // With AW_SCREENSHOT_DIR set, saves the window as <dir>/demo-<name>.png (for the README).
    void shoot(ProgramRun *run, const QString &className, const QString &name)
    {
        const QString dir = qEnvironmentVariable("AW_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QTest::qWait(300); // let the window finish drawing
        run->waitFor([](const ProbeSnapshot &) { return true; }, 0);
        const ProbeWindow *w = nullptr;
        const QList<ProbeWindow> windows = run->last().windows();
        for (const ProbeWindow &candidate : windows) {
            if (candidate.className == className && candidate.exposed)
                w = &candidate;
        }
        QDir().mkpath(dir);
        const QString file = QDir(dir).filePath(QStringLiteral("demo-%1.png").arg(name));
        if (!w || !m_x.screenshot(file, w->rect))
            qWarning("no screenshot %s", qPrintable(file));
    }

    bool siteServed(const QString &target)
    {
        m_siteOutput += m_site.readAll();
        return m_siteOutput.contains(("demo site: GET " + target).toUtf8() + '\n');
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_x.start(&error), qPrintable(error));

        // The scan matches version numbers anywhere in a path: keep them out of the sandbox's.
        for (int i = 0; i < 10 && m_sandbox.isEmpty(); ++i) {
            m_dir.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/aw-demo-run-XXXXXX")));
            QVERIFY(m_dir->isValid());
            const QString p = m_dir->path();
            if (!p.contains(QLatin1String("2018")) && !p.contains(QLatin1String("2019")))
                m_sandbox = p;
        }
        QVERIFY(!m_sandbox.isEmpty());
        QDir().mkpath(path(QStringLiteral("home")));

        m_site.setProcessChannelMode(QProcess::MergedChannels);
        m_site.start(QStringLiteral(AW_DEMO_SITE),
                     {QStringLiteral("--sandbox"), m_sandbox, QStringLiteral("--ready-file"),
                      path(QStringLiteral("site-url")), QStringLiteral("--exit-with-pid"),
                      QString::number(QCoreApplication::applicationPid())});
        QVERIFY2(m_site.waitForStarted(20000), qPrintable(m_site.errorString()));
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo(path(QStringLiteral("site-url"))).size() && m_site.state() == QProcess::Running
               && timer.elapsed() < 60000)
            QTest::qWait(100);
        m_hostUrl = QString::fromUtf8(readFile(path(QStringLiteral("site-url")))).trimmed();
        DEMO_VERIFY(m_hostUrl.startsWith(QLatin1String("https://127.0.0.1:")), QStringLiteral("the demo site did not start"), nullptr);
    }

    void cleanupTestCase()
    {
        if (m_site.state() != QProcess::NotRunning) {
            m_site.terminate();
            if (!m_site.waitForFinished(10000)) {
                m_site.kill();
                m_site.waitForFinished(5000);
            }
        }
        m_x.stop();
    }

    // First run: no reinstall question; two Maya plug-ins (the Houdini group unchecked) and the
    // client are installed, recorded and logged, and the client is started.
    void firstRunInstalls()
    {
        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        QString error;

        DEMO_VERIFY(run->waitFor([](const ProbeSnapshot &s) {
                     const ProbeWindow *w = s.window(kSelect);
                     return selectPage(s, QStringLiteral("Install"))
                            && w->widgetOfClass(QStringLiteral("QCheckBox"), kHoudiniGroup);
                 }, kPageTimeoutMs), QStringLiteral("no install page"), run.get());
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
        QCOMPARE(page->text(QStringLiteral("lineEdit_client_path")), path(QStringLiteral("xdg/data/Kestrelgrid")));

        shoot(run.get(), kSelect, QStringLiteral("install-page"));

        // Leave Houdini out.
        DEMO_VERIFY(clickAndWait(run.get(), *houdini, [](const ProbeSnapshot &s) {
                     const ProbeWindow *w = s.window(kSelect);
                     const ProbeWidget *box = w ? w->widgetOfClass(QStringLiteral("QCheckBox"), kHoudiniGroup) : nullptr;
                     return box && box->checkState == Qt::Unchecked;
                 }, &error), error, run.get());

        const ProbeWidget install = *run->last().window(kSelect)->widget(QStringLiteral("btn_ok"));
        QVERIFY2(run->click(install, &error), qPrintable(error));
        DEMO_VERIFY(run->waitFor([](const ProbeSnapshot &s) {
                     return s.windowShowing(kMessage, QStringLiteral("label_msg"), kInstalled) || taskFailed(s);
                 }, kPageTimeoutMs)
                     && !taskFailed(run->last()), QStringLiteral("no success message"), run.get());
        shoot(run.get(), QStringLiteral("ProgressDialog"), QStringLiteral("installed"));
        const ProbeWidget ok = *run->last().windowShowing(kMessage, QStringLiteral("label_msg"), kInstalled)
                                    ->widget(QStringLiteral("btn_ok"));
        QVERIFY2(run->click(ok, &error), qPrintable(error));
        DEMO_VERIFY(run->waitForExit(kExitTimeoutMs), QStringLiteral("the program did not end"), run.get());
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 0);

        // The plug-in files, exactly as packed, in both Maya versions and not in Houdini.
        const QString mayaSource = QStringLiteral(AW_SOURCE_DIR "/demo/plugins/maya");
        const QStringList packaged = filesBelow(mayaSource);
        QVERIFY(packaged.size() >= 3);
        for (const char *version : {"2018", "2019"}) {
            const QString scripts = path(QStringLiteral("apps/maya/%1/scripts").arg(QLatin1String(version)));
            for (const QString &rel : packaged)
                QCOMPARE(readFile(scripts + QLatin1Char('/') + rel), readFile(mayaSource + QLatin1Char('/') + rel));
        }
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("apps/houdini19.5/tolvenar.json"))));

        // "setting.json": the two plug-ins and the client.
        const QJsonObject setting = readJson(dataDir() + QStringLiteral("/local/setting.json"));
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
            for (const QJsonValue &f : readJson(listPath).value(QStringLiteral("file_list")).toArray())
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
        m_clientDir = path(QStringLiteral("xdg/data/Kestrelgrid/Plugin-client"));
        QCOMPARE(clientRecord.value(QStringLiteral("soft_name")).toString(), QStringLiteral("Kestrelgrid"));
        QCOMPARE(clientRecord.value(QStringLiteral("version")).toString(), QStringLiteral("3.2.0"));
        QCOMPARE(clientRecord.value(QStringLiteral("is_installed")).toBool(), true);
        QCOMPARE(clientRecord.value(QStringLiteral("install_path")).toString(), m_clientDir);
        QCOMPARE(clientRecord.value(QStringLiteral("uninst_path")).toString(), m_clientDir);

        // The client: installed silently with the site's command and language, then started.
        QVERIFY(QFileInfo(m_clientDir + QStringLiteral("/uninst.exe")).isExecutable());
        QVERIFY(QFileInfo(m_clientDir + QStringLiteral("/bin/kgclient")).isExecutable());
        const QString installLog = QString::fromUtf8(readFile(m_clientDir + QStringLiteral("/install.log")));
        QVERIFY2(installLog.contains(QLatin1String("option: --accept-license\noption: en\n")), qPrintable(installLog));
        QElapsedTimer timer;
        timer.start();
        while (!QFileInfo::exists(m_clientDir + QStringLiteral("/client.log")) && timer.elapsed() < 10000)
            QTest::qWait(100);
        QVERIFY2(readFile(m_clientDir + QStringLiteral("/client.log")).contains("(demo stand-in) started"),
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
        QVERIFY(!m_siteOutput.contains("tolvenar-houdini"));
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

        DEMO_VERIFY(run->waitFor([](const ProbeSnapshot &s) {
                     return s.windowShowing(kMessage, QStringLiteral("label_msg"), kReinstallQuestion);
                 }, kPageTimeoutMs), QStringLiteral("no reinstall question"), run.get());
        shoot(run.get(), kMessage, QStringLiteral("reinstall-question"));
        const ProbeWindow *question = run->last().windowShowing(kMessage, QStringLiteral("label_msg"), kReinstallQuestion);
        QCOMPARE(question->title, QStringLiteral("Prompt Information"));
        QVERIFY(!question->widget(QStringLiteral("btn_ok")));
        const ProbeWidget *reinstall = question->widget(QStringLiteral("btn_reinstall"));
        QVERIFY(reinstall);
        DEMO_VERIFY(clickAndWait(run.get(), *reinstall, [](const ProbeSnapshot &s) {
                     return selectPage(s, QStringLiteral("Uninstall"));
                 }, &error), error, run.get());

        shoot(run.get(), kSelect, QStringLiteral("uninstall-page"));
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

        QVERIFY2(run->click(*page->widget(QStringLiteral("btn_ok")), &error), qPrintable(error));
        DEMO_VERIFY(run->waitFor([](const ProbeSnapshot &s) {
                     return s.windowShowing(kMessage, QStringLiteral("label_msg"), kUninstalled) || taskFailed(s);
                 }, kPageTimeoutMs)
                     && !taskFailed(run->last()), QStringLiteral("no uninstall message"), run.get());
        shoot(run.get(), QStringLiteral("ProgressDialog"), QStringLiteral("uninstalled"));
        const ProbeWidget ok = *run->last().windowShowing(kMessage, QStringLiteral("label_msg"), kUninstalled)
                                    ->widget(QStringLiteral("btn_ok"));
        DEMO_VERIFY(clickAndWait(run.get(), ok, [](const ProbeSnapshot &s) {
                     return selectPage(s, QStringLiteral("Install")) && !s.window(kMessage);
                 }, &error), error, run.get());

        // Everything recorded is gone; the applications' own files stay.
        for (const QString &file : qAsConst(m_recordedFiles))
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        QVERIFY(!QFileInfo::exists(m_clientDir + QStringLiteral("/uninst.exe")));
        QVERIFY(!QFileInfo::exists(m_clientDir + QStringLiteral("/bin/kgclient")));
        QVERIFY(QFileInfo::exists(path(QStringLiteral("apps/maya/2018/scripts/userSetup.mel"))));
        const QJsonObject setting = readJson(dataDir() + QStringLiteral("/local/setting.json"));
        QVERIFY(setting.value(QStringLiteral("plugin_setup")).toArray().isEmpty());
        QVERIFY(!setting.value(QStringLiteral("client_setup")).toObject().value(QStringLiteral("is_installed")).toBool());
        QVERIFY(!logLine(QStringLiteral("[PluginAndClientMananger::onUninstallTaskFinished] All uninstall tasks are finished!!!"))
                     .isEmpty());

        // The install page offers the same applications again; Cancel ends the program.
        page = run->last().window(kSelect);
        QVERIFY(page->widgetOfClass(QStringLiteral("QCheckBox"), kHoudiniGroup));
        QVERIFY2(run->click(*page->widget(QStringLiteral("btn_cancel")), &error), qPrintable(error));
        DEMO_VERIFY(run->waitForExit(kExitTimeoutMs), QStringLiteral("the program did not end"), run.get());
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 0);
    }
};

AW_TEST_CLASS(DemoRunTest)
#include "demoruntest.moc"
