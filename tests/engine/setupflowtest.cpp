// End-to-end runs of the task manager with its setup and uninstall tasks, without dialogs:
// a loopback server serves the site configuration, 7z packages made here and a stand-in client
// installer; a fake CG application tree is found by the scan; every folder the program touches
// lies in a sandbox. Each test runs in a child process of its own (fresh singletons).

#include "download/filetaskresult.h"
#include "engine/childprocesswait.h"
#include "engine/keptfiles.h"
#include "engine/paths.h"
#include "engine/pluginandclientmananger.h"
#include "engine/runlock.h"
#include "engine/settingconfig.h"
#include "engine/setuptask.h"
#include "engine/setupitem.h"
#include "engine/uninstallitem.h"
#include "engine/uninstallnote.h"
#include "engine/wsconfig.h"
#include "progress/progressmanager.h"
#include "tests/support/fakeapptree.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/filetree.h"
#include "tests/support/heldlease.h"
#include "tests/support/heldopen.h"
#include "tests/support/httptestserver.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/sevenzippackage.h"
#include "tests/support/sevenziptool.h"
#include "tests/support/storedattributes.h"
#include "tests/support/sitexmlbuilder.h"
#include "tests/support/standininstaller.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"
#include "tools/log/ilogbookmanager.h"
#include "tools/log/logcallbacksink.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <functional>
#include <memory>

#include <cerrno>
#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

const char *const kLogPrefix = "ProgressManager::onUpdateLog => log : ";

// What reached the progress view, and the progress value at each text.
struct ProgressRecord
{
    QMutex mutex;
    QStringList texts;
    QList<int> values;
    QtMessageHandler previous = nullptr;
};

ProgressRecord &record()
{
    static ProgressRecord r;
    return r;
}

void progressHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String(kLogPrefix))) {
        const int value = ProgressManager::instance()->currentProgress();
        QMutexLocker lock(&record().mutex);
        record().texts.append(message.mid(int(qstrlen(kLogPrefix))));
        record().values.append(value);
    }
    if (record().previous)
        record().previous(type, context, message);
}

QStringList shownTexts()
{
    QMutexLocker lock(&record().mutex);
    return record().texts;
}

// The progress values seen while texts were shown, without repeats and without the start value.
QList<int> progressSteps()
{
    QMutexLocker lock(&record().mutex);
    QList<int> steps;
    for (const int value : qAsConst(record().values)) {
        if (value != 0 && (steps.isEmpty() || steps.last() != value))
            steps.append(value);
    }
    return steps;
}

// Log lines of the log library.
class LogRecorder : public LogCallbackSink
{
public:
    void onLogLine(const std::string &line) override
    {
        QMutexLocker lock(&mutex);
        lines.append(QString::fromStdString(line));
    }
    bool contains(const QString &part)
    {
        QMutexLocker lock(&mutex);
        for (const QString &line : qAsConst(lines)) {
            if (line.contains(part))
                return true;
        }
        return false;
    }

private:
    QMutex mutex;
    QStringList lines;
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The paths a "file_list.json" names, in order.
QStringList listedIn(const QString &listPath)
{
    QStringList files;
    for (const QJsonValue &value : QJsonDocument::fromJson(fileBytes(listPath)).object().value(QStringLiteral("file_list")).toArray())
        files << value.toString();
    return files;
}

QByteArray routeOf(const QString &url)
{
    return QUrl(url).path(QUrl::FullyEncoded).toUtf8();
}

// Every file below root, as paths relative to it, sorted.
QStringList treeFiles(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

const QString kPluginName = QStringLiteral("Maya");
const QString kPluginVersion = QStringLiteral("5.1");
const QString kClientName = QStringLiteral("KGClient");
const QString kClientVersion = QStringLiteral("3.2.1");
const QString kClientProgram = QStringLiteral("kgclient");

// The site's Maya entry: a package "kg_maya<year>.7z" for each year, below plugins/<folder>.
SiteXmlBuilder::Plugin mayaEntry(const QString &version, const QString &folder, const QStringList &years)
{
    SiteXmlBuilder::Plugin maya;
    maya.type = 1;
    maya.name = kPluginName;
    maya.version = version;
    maya.downloadPath = QStringLiteral("plugins/") + folder;
    maya.keyFile = QStringLiteral("maya.bin");
    for (const QString &year : years) {
        SiteXmlBuilder::Version v;
        v.id = year;
        v.cgVersion = QStringLiteral("Maya %1").arg(year);
        v.pluginFile = QStringLiteral("kg_maya%1.7z").arg(year);
        v.envPath = QStringLiteral("AW_TEST_CG_ROOT");
        v.installDir = QStringLiteral("Autodesk");
        maya.versions.append(v);
    }
    return maya;
}

const QStringList kMayaYears{QStringLiteral("2018"), QStringLiteral("2019")};

// The package contents of one plug-in version.
QMap<QString, QByteArray> packageFiles(const QString &label)
{
    return {
        {QStringLiteral("kg_maya.py"), "print('kestrelgrid for " + label.toUtf8() + "')\n"},
        {QStringLiteral("plugin/kg_icon.png"), QByteArray(3000, char(0x5a)) + label.toUtf8()},
        {QStringLiteral("plugin/scripts/kg_tool.mel"), "global proc kgTool() {}\n// " + label.toUtf8() + "\n"},
    };
}

// Stops the setup tasks, as Stop does, at the first queued call for the GUI thread at which
// `when` holds for its receiver. (A filter that is destroyed is no longer called.)
class StopAtQueuedCall : public QObject
{
public:
    explicit StopAtQueuedCall(std::function<bool(QObject *)> when) : when(std::move(when)) {}
    bool stopped = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!stopped && event->type() == QEvent::MetaCall && when(watched)) {
            stopped = true;
            PluginAndClientMananger::instance()->stopSetupTask();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool(QObject *)> when;
};

// Calls `act` once, at the first queued call for the GUI thread whose receiver is the setup
// task of the item `name`.
class ActAtSetupTaskOf : public QObject
{
public:
    ActAtSetupTaskOf(const QString &name, std::function<void()> act) : name(name), act(std::move(act)) {}
    bool acted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const auto *task = qobject_cast<SetupTask *>(watched);
        if (!acted && event->type() == QEvent::MetaCall && task && task->taskName() == name) {
            acted = true;
            act();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString name;
    std::function<void()> act;
};

// What the item's folder holds at each path of its package (packageFiles).
QMap<QString, QByteArray> installedPackageFiles(const SetupItem &item)
{
    QMap<QString, QByteArray> files = packageFiles(item.name);
    for (auto it = files.begin(); it != files.end(); ++it)
        it.value() = fileBytes(QDir(item.installPaths.first()).filePath(it.key()));
    return files;
}

// The program's package files in an item's folder (the packages the tests serve end in ".7z",
// the client installer in ".exe"), and its list of them; sorted.
QStringList packagesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.7z"), QStringLiteral("*.exe"), QStringLiteral("downloaded_packages*")},
                                  QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class SetupFlowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void installAndUninstall();
    void packageNotFound();
    void corruptPackage();
    void serverFailsTwice();
    void installerFails();
    void installerLeavesNothing();
    void unrecordedClientLeavesNothing_data();
    void unrecordedClientLeavesNothing();
    void secondOfThreeFails();
    void stopDuringDownload();
    void stopDuringLaterSteps_data();
    void stopDuringLaterSteps();
    void startSetupTwice();
    void backThenInstallAgain();
    void unpackFolderEmptiedWhateverItsRights_data();
    void unpackFolderEmptiedWhateverItsRights();
    void closedFolderInstallsTwice_data();
    void closedFolderInstallsTwice();
    void unsafeNames_data();
    void unsafeNames();
    void repeatedTypeScannedOnce();
    void disabledEntryBeforeTheEnabledOne();
    void copyFailureFailsTheItem();
    void installedProgramsKeepTheirMode();
    void recordNotWritable_data();
    void recordNotWritable();
    void linkOutOfTheFolderIsRefused();
    void installOverOwnRecord();
    void reinstallEndsAnUnfinishedUninstall();
    void plantedJournalFailsTheItem();
    void stopAfterTheOldFilesWent();
    void sharedFilesGoWithTheLastRecord_data();
    void sharedFilesGoWithTheLastRecord();
    void userFileOverReinstalls();
    void unrecordedReinstallKeepsTheOldRecord();
    void uncommittedCopyIsSettledByTheUninstall_data();
    void uncommittedCopyIsSettledByTheUninstall();
    void userFileInASharedFolder_data();
    void userFileInASharedFolder();
    void fullTemporaryFolderFailsOnlyTheBigItem();
    void stopBetweenCopyAndRecord();
    void siteVersionsKeepOnePackage();
    void failedItemLeavesNoPackage_data();
    void failedItemLeavesNoPackage();
    void killedBetweenRecordAndPackageList();

private:
    // Sandbox, server, site, scan. Check QTest::currentTestFailed() afterwards.
    void setUpSite(const SiteXmlBuilder &site);
    // What a start of the program does before its first page, in the sandbox and on the site
    // that the environment names: the records, the site configuration, the scan.
    void startProgram();
    void setUpStandardSite();
    // setUpSite with Maya 2018 and 2019 both installing into one public folder.
    void setUpSharedFolderSite();
    void servePackage(const QString &label);
    // The standard site, serving the packages of these versions; false when that failed.
    bool setUpStandardSiteServing(const QStringList &labels);
    // Serves the files (relative path -> bytes) as the item's package, every folder stored with
    // the POSIX mode folderMode; packed with 7zz's default method unless one is named.
    void serveWithFolderMode(const SetupItem &item, const QString &version, const QMap<QString, QByteArray> &files,
                             int folderMode, const QString &method = QString());

    SetupItem pluginItem(const QString &label) const;
    SetupItem clientItem() const;
    QString downloadUrl(const QString &remotePath) const;
    int requestsFor(const QString &url) const;

    // Runs the setup list from the start; true when setupTaskFinished came.
    bool runSetup(const QList<SetupItem> &items, int timeoutMs = 60000);
    // Runs the setup list from the start until `lastText` is shown, then a moment longer;
    // true when setupTaskFinished came meanwhile.
    bool runSetupUntilText(const QList<SetupItem> &items, const QString &lastText);
    void waitForText(const QString &text, int timeoutMs = 20000);
    // Runs the setup list from the start and stops it (as Stop does) at the first queued call for
    // the GUI thread at which `when` holds for its receiver; returns a moment after the stop.
    // Check QTest::currentTestFailed() afterwards.
    void runSetupStoppedWhen(const QList<SetupItem> &items, const std::function<bool(QObject *)> &when);
    // Uninstalls the recorded plug-ins of these names in one run, as the uninstall page does;
    // waits until the last one has reported.
    void runUninstall(const QStringList &names);
    void servePackageFiles(const SetupItem &item, const QString &stageName, const QMap<QString, QByteArray> &files);

    std::unique_ptr<SandboxEnvironment> sandbox;
    std::unique_ptr<HttpTestServer> server;
    std::unique_ptr<FakeAppTree> apps;
    std::unique_ptr<LogRecorder> logs;
    QString hostUrl;
    QString clientBase;
    QString installerLog;
    StandInInstaller::Options installer;
    PluginAndClientMananger *manager = nullptr;
};

void SetupFlowTest::init()
{
    if (!IsolatedRun::isChild())
        return;
    if (!SevenZipPackage::available())
        QSKIP("7zz is not installed");
    {
        QMutexLocker lock(&record().mutex);
        record().texts.clear();
        record().values.clear();
    }
    if (!record().previous)
        record().previous = qInstallMessageHandler(progressHandler);
}

void SetupFlowTest::cleanup()
{
    if (!IsolatedRun::isChild())
        return;
    if (logs) {
        vireo::logbook::ILogbookManager::instance()->setLogCallbackSink(nullptr);
        vireo::logbook::ILogbookManager::instance()->stopWriter();
    }
    // The server and the sandbox go with the process; the order keeps the environment valid
    // while anything may still read it.
}

void SetupFlowTest::setUpSharedFolderSite()
{
    SiteXmlBuilder site;
    SiteXmlBuilder::Plugin maya = mayaEntry(kPluginVersion, QStringLiteral("maya"), kMayaYears);
    maya.processName = QStringLiteral("maya.bin");
    for (SiteXmlBuilder::Version &v : maya.versions)
        v.scriptInPublicPath = QStringLiteral("true");
    site.addPlugin(maya);
    setUpSite(site);
}

void SetupFlowTest::setUpSite(const SiteXmlBuilder &site)
{
    sandbox.reset(new SandboxEnvironment);
    QVERIFY(sandbox->isValid());

    logs.reset(new LogRecorder);
    auto *logManager = vireo::logbook::ILogbookManager::instance();
    logManager->setFileOutput(0, false);
    logManager->setConsoleEcho(0, false);
    logManager->setLogCallbackSink(logs.get());
    logManager->startWriter();

    ProgressManager::instance()->start();

    server.reset(new HttpTestServer);
    QVERIFY(server->start());
    hostUrl = server->baseUrl() + QStringLiteral("/client");

    apps.reset(new FakeAppTree(sandbox->path(QStringLiteral("apps"))));
    apps->addInstall(QStringLiteral("Autodesk/Maya2018/bin"), QStringLiteral("maya.bin"));
    apps->addInstall(QStringLiteral("Autodesk/Maya2019/bin"), QStringLiteral("maya.bin"));
    sandbox->set("AW_TEST_CG_ROOT", apps->root().toLocal8Bit());
    clientBase = sandbox->path(QStringLiteral("programs"));
    QVERIFY(QDir().mkpath(clientBase));
    sandbox->set("AW_TEST_PROGRAMS", clientBase.toLocal8Bit());

    const QString configDir = sandbox->path(QStringLiteral("config"));
    QVERIFY(QDir().mkpath(configDir));
    QFile config(QDir(configDir).filePath(QStringLiteral("WSConfig.xml")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("<config><Version>1</Version><HostUrl>" + hostUrl.toUtf8()
                 + "</HostUrl><Lang>1</Lang><Zone>1</Zone></config>\n");
    config.close();
    sandbox->set("ADDONWRIGHT_CONFIG_DIR", configDir.toLocal8Bit());

    server->setRoute("/client/desktop/vedediz/plugin_config.php",
                     HttpCannedResponse::ok(site.toXml(), "application/xml"));

    startProgram();
    installerLog = sandbox->path(QStringLiteral("installer-args.log"));
    installer.argumentLog = installerLog;
    installer.clientProgram = kClientProgram;
}

void SetupFlowTest::startProgram()
{
    manager = PluginAndClientMananger::instance();
    QVERIFY(manager->initLocalSetting());

    WSConfig *ws = WSConfig::instance();
    QVERIFY(ws->init());
    QSignalSpy loaded(ws, &WSConfig::loadSiteInfoState);
    ws->requestSiteData();
    QVERIFY(loaded.wait(10000));
    QCOMPARE(loaded.first().first().toInt(), 0);

    QSignalSpy scanned(manager, &PluginAndClientMananger::scanLocalSoftFinished);
    manager->scanLocalSoft();
    QVERIFY(scanned.count() == 1 || scanned.wait(20000));
}

void SetupFlowTest::setUpStandardSite()
{
    SiteXmlBuilder site;
    SiteXmlBuilder::Plugin maya = mayaEntry(kPluginVersion, QStringLiteral("maya"), kMayaYears);
    maya.processName = QStringLiteral("maya.bin");
    site.addPlugin(maya);

    SiteXmlBuilder::Client client;
    client.version = kClientVersion;
    client.name = kClientName;
    client.clientFile = QStringLiteral("kg_setup.exe");
    client.processName = kClientProgram;
    client.downloadPath = QStringLiteral("client");
    client.envPath = QStringLiteral("AW_TEST_PROGRAMS");
    client.installDir = QStringLiteral("Kestrelgrid");
    client.command = QStringLiteral("--quiet");
    client.language = QStringLiteral("en");
    site.setClient(client);

    setUpSite(site);
    if (QTest::currentTestFailed())
        return;
    const QList<InstalledSoftInfo> found = manager->getLocalSoftMap().value(1);
    QCOMPARE(found.size(), 2);
}

void SetupFlowTest::servePackage(const QString &label)
{
    const QString stage = sandbox->path(QStringLiteral("stage/") + label);
    const QString archive = sandbox->path(QStringLiteral("packages/") + label + QStringLiteral(".7z"));
    QString error;
    QVERIFY2(SevenZipPackage::packFiles(packageFiles(label), stage, archive, &error), qPrintable(error));
    server->setRoute(routeOf(pluginItem(label).downloadUrl), HttpCannedResponse::ok(fileBytes(archive)));
}

bool SetupFlowTest::setUpStandardSiteServing(const QStringList &labels)
{
    setUpStandardSite();
    for (const QString &label : labels) {
        if (QTest::currentTestFailed())
            return false;
        servePackage(label);
    }
    return !QTest::currentTestFailed();
}

void SetupFlowTest::serveWithFolderMode(const SetupItem &item, const QString &version,
                                        const QMap<QString, QByteArray> &files, int folderMode, const QString &method)
{
    const QString stage = sandbox->path(QStringLiteral("stage/") + version);
    const QString archive = sandbox->path(QStringLiteral("packages/") + version + QStringLiteral(".7z"));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY(TestFiles::write(stage + QLatin1Char('/') + it.key(), it.value()));
    QStringList arguments{QStringLiteral("a"), QStringLiteral("-mhc=off")};
    if (!method.isEmpty())
        arguments << QStringLiteral("-m0=") + method;
    QString output;
    QVERIFY2(SevenZipTool::run(arguments + QStringList{archive, QStringLiteral("*")}, stage, &output),
             qPrintable(output));
    QVERIFY(StoredAttributes::rewrite(archive, [folderMode](int, quint32 attributes) {
        return (attributes & 0x10) ? ((attributes & 0xFFFFu) | 0x8000u | ((040000u | quint32(folderMode)) << 16))
                                   : attributes;
    }));
    server->setRoute(routeOf(item.downloadUrl), HttpCannedResponse::ok(fileBytes(archive)));
}

QString SetupFlowTest::downloadUrl(const QString &remotePath) const
{
    return QStringLiteral("%1/%2/%3").arg(hostUrl, QStringLiteral("desktop/vedediz/"), remotePath);
}

// The item the selection dialog makes of a found version.
SetupItem SetupFlowTest::pluginItem(const QString &label) const
{
    const CgVersionInfo cv = manager->getCgVersionInfo(1, label);
    const PluginInfo pi = manager->getPluginInfo(1);
    const InstalledSoftInfo si = manager->getLocalSoftInfo(1, label);
    SetupItem item;
    item.type = 0;
    item.cgType = pi.name;
    item.name = label;
    item.version = pi.version;
    item.downloadUrl = downloadUrl(cv.download_path + QLatin1Char('/') + cv.plugin_file);
    item.downloadPath = QStringLiteral("%1/%2").arg(dataSubDir(label), cv.plugin_file);
    item.installPaths = si.installPaths;
    return item;
}

SetupItem SetupFlowTest::clientItem() const
{
    const ClientInfo ci = manager->getClientInfo();
    SetupItem item;
    item.type = 1;
    item.cgType = QStringLiteral("Client");
    item.name = ci.name;
    item.version = ci.version;
    item.downloadUrl = downloadUrl(ci.download_path + QLatin1Char('/') + ci.client_file);
    item.downloadPath = QStringLiteral("%1/%2").arg(dataSubDir(ci.name), ci.client_file);
    item.processName = ci.processNames.value(0);
    item.language = ci.language;
    item.installPaths = QStringList{QDir(clientBase).filePath(QStringLiteral("Kestrelgrid/Plugin-client"))};
    item.commands = QStringList{ci.command};
    return item;
}

int SetupFlowTest::requestsFor(const QString &url) const
{
    int count = 0;
    const QByteArray route = routeOf(url);
    for (const HttpRequestRecord &request : server->requests()) {
        if (request.path() == route)
            ++count;
    }
    return count;
}

bool SetupFlowTest::runSetup(const QList<SetupItem> &items, int timeoutMs)
{
    QSignalSpy finished(manager, &PluginAndClientMananger::setupTaskFinished);
    if (!manager->startSetup(items))
        return false;
    ProgressManager::instance()->resetProgress();
    manager->startNextSetupTask();
    return finished.count() > 0 || finished.wait(timeoutMs);
}

bool SetupFlowTest::runSetupUntilText(const QList<SetupItem> &items, const QString &lastText)
{
    QSignalSpy finished(manager, &PluginAndClientMananger::setupTaskFinished);
    if (!manager->startSetup(items)) {
        QTest::qFail("startSetup refused the list", __FILE__, __LINE__);
        return false;
    }
    ProgressManager::instance()->resetProgress();
    manager->startNextSetupTask();
    waitForText(lastText);
    QTest::qWait(200);
    return finished.count() > 0;
}

void SetupFlowTest::waitForText(const QString &text, int timeoutMs)
{
    QTRY_VERIFY_WITH_TIMEOUT(shownTexts().contains(text), timeoutMs);
}

void SetupFlowTest::runSetupStoppedWhen(const QList<SetupItem> &items, const std::function<bool(QObject *)> &when)
{
    StopAtQueuedCall stopper(when);
    QCoreApplication::instance()->installEventFilter(&stopper);
    QVERIFY(manager->startSetup(items));
    ProgressManager::instance()->resetProgress();
    manager->startNextSetupTask();
    QTRY_VERIFY_WITH_TIMEOUT(stopper.stopped, 30000);
    QCoreApplication::instance()->removeEventFilter(&stopper);
    QTest::qWait(300);
}

void SetupFlowTest::runUninstall(const QStringList &names)
{
    QList<UninstallItem> removals;
    for (const QString &name : names) {
        const PluginSetupInfo plugin = manager->getPluginSetupInfo(name);
        UninstallItem item;
        item.type = 0;
        item.cgType = plugin.cg_type;
        item.name = plugin.cg_name;
        item.version = plugin.version;
        item.fileList = plugin.file_list;
        removals.append(item);
    }
    QVERIFY(manager->startUninstall(removals));
    ProgressManager::instance()->resetProgress();
    manager->startNextUninstallTask();
    const QString last = names.last();
    QTRY_VERIFY_WITH_TIMEOUT(shownTexts().contains(last + QStringLiteral(" uninstall finished!!"))
                                 || shownTexts().contains(last + QStringLiteral(" uninstall failed!!")),
                             30000);
}

void SetupFlowTest::servePackageFiles(const SetupItem &item, const QString &stageName,
                                      const QMap<QString, QByteArray> &files)
{
    const QString archive = sandbox->path(QStringLiteral("packages/") + stageName + QStringLiteral(".7z"));
    QString error;
    QVERIFY2(SevenZipPackage::packFiles(files, sandbox->path(QStringLiteral("stage/") + stageName), archive, &error),
             qPrintable(error));
    server->setRoute(routeOf(item.downloadUrl), HttpCannedResponse::ok(fileBytes(archive)));
}

void SetupFlowTest::installAndUninstall()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")}))
        return;
    const SetupItem client = clientItem();
    server->setRoute(routeOf(client.downloadUrl), HttpCannedResponse::ok(StandInInstaller::script(installer)));

    const QList<SetupItem> items{pluginItem(QStringLiteral("Maya 2018")), pluginItem(QStringLiteral("Maya 2019")),
                                 client};
    QSignalSpy finished(manager, &PluginAndClientMananger::setupTaskFinished);
    QVERIFY(manager->startSetup(items));
    QCOMPARE(manager->setupStepCount(), 8);
    ProgressManager::instance()->resetProgress();
    manager->startNextSetupTask();
    QVERIFY(finished.wait(60000));
    waitForText(QStringLiteral("All setup task are finished!!!"));
    QTest::qWait(200);
    QCOMPARE(finished.count(), 1);

    // Progress and texts.
    QCOMPARE(progressSteps(), (QList<int>{3, 6, 8}));
    QStringList ends;
    for (const QString &text : shownTexts()) {
        if (text.endsWith(QLatin1String("setup finished!!")) || text.endsWith(QLatin1String("setup failed!!"))
            || text.startsWith(QLatin1String("All setup")))
            ends.append(text);
    }
    QCOMPARE(ends, (QStringList{QStringLiteral("Maya 2018 setup finished!!"), QStringLiteral("Maya 2019 setup finished!!"),
                                QStringLiteral("KGClient setup finished!!"), QStringLiteral("All setup task are finished!!!")}));
    QCOMPARE(shownTexts().count(QStringLiteral("Download file task failed!")), 0);

    // Copied files and their lists.
    QStringList listed;
    QJsonArray pluginRecords;
    for (const QString &label : {QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")}) {
        const SetupItem item = pluginItem(label);
        QCOMPARE(item.installPaths.size(), 1);
        const QString target = item.installPaths.first();
        const QMap<QString, QByteArray> files = packageFiles(label);
        QStringList expected;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QCOMPARE(fileBytes(QDir(target).filePath(it.key())), it.value());
            expected.append(target + QLatin1Char('/') + it.key());
            // One status text and one log line per copied file.
            const QString shown = it.key().mid(it.key().lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral(" copy success!");
            QVERIFY2(shownTexts().contains(shown), qPrintable(shown));
            QVERIFY2(logs->contains(QStringLiteral(" [FilesHandleTask::fileHandleProgress] ") + shown + QStringLiteral("!")),
                     qPrintable(shown));
        }
        QJsonDocument list = QJsonDocument::fromJson(fileBytes(fileListPath(label)));
        QVERIFY2(list.isObject(), qPrintable(fileListPath(label)));
        QStringList written;
        for (const QJsonValue &value : list.object().value(QStringLiteral("file_list")).toArray())
            written.append(value.toString());
        written.sort();
        expected.sort();
        QCOMPARE(written, expected);
        listed += written;

        pluginRecords.append(QJsonObject{
            {QStringLiteral("cg_name"), label},
            {QStringLiteral("cg_type"), kPluginName},
            {QStringLiteral("file_list"), fileListPath(label)},
            {QStringLiteral("install_path"), QJsonArray{target}},
            {QStringLiteral("is_installed"), true},
            {QStringLiteral("version"), kPluginVersion},
        });
    }

    // The client: installed by the stand-in with the expected arguments.
    const QString clientDir = client.installPaths.first();
    QVERIFY(QFileInfo(QDir(clientDir).filePath(QStringLiteral("bin/") + kClientProgram)).isFile());
    QVERIFY(QFileInfo(QDir(clientDir).filePath(QStringLiteral("uninst.exe"))).isFile());
    QCOMPARE(fileBytes(installerLog), QByteArray("silent|" + clientDir.toLocal8Bit() + "|--quiet|en\n"));

    // "setting.json", exactly.
    const QJsonObject clientRecord{
        {QStringLiteral("install_path"), clientDir},
        {QStringLiteral("is_installed"), true},
        {QStringLiteral("soft_name"), kClientName},
        {QStringLiteral("uninst_path"), clientDir},
        {QStringLiteral("version"), kClientVersion},
    };
    const QString settingPath = dataDir() + QStringLiteral("/local/setting.json");
    const QJsonObject expectedSetting{{QStringLiteral("client_setup"), clientRecord},
                                      {QStringLiteral("plugin_setup"), pluginRecords}};
    QCOMPARE(fileBytes(settingPath), QJsonDocument(expectedSetting).toJson(QJsonDocument::Compact));
    QVERIFY(manager->hasInstalled());

    // Uninstall what the records hold, as the selection dialog would list it.
    QList<UninstallItem> removals;
    const auto installed = manager->getInstalledPluginMap();
    QCOMPARE(QStringList(installed.keys()), QStringList{kPluginName});
    for (const PluginSetupInfo &plugin : installed.value(kPluginName)) {
        UninstallItem item;
        item.type = 0;
        item.cgType = plugin.cg_type;
        item.name = plugin.cg_name;
        item.version = plugin.version;
        item.fileList = plugin.file_list;
        removals.append(item);
    }
    const ClientSetupInfo cs = manager->getClientSetupInfo();
    UninstallItem clientRemoval;
    clientRemoval.type = 1;
    clientRemoval.cgType = QStringLiteral("Client");
    clientRemoval.name = cs.soft_name;
    clientRemoval.version = cs.version;
    clientRemoval.installPath = cs.install_path;
    clientRemoval.uninstPath = cs.uninst_path;
    removals.append(clientRemoval);

    QSignalSpy uninstalled(manager, &PluginAndClientMananger::uninstallTaskFinished);
    QVERIFY(manager->startUninstall(removals));
    QCOMPARE(manager->uninstallStepCount(), 3);
    ProgressManager::instance()->resetProgress();
    manager->startNextUninstallTask();
    QVERIFY(uninstalled.wait(60000));
    waitForText(QStringLiteral("All uninstall tasks are finished!!"));
    QCOMPARE(uninstalled.count(), 1);

    for (const QString &path : qAsConst(listed))
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
    for (const QString &label : {QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")})
        QVERIFY(!QFileInfo::exists(fileListPath(label)));
    QVERIFY(!QFileInfo::exists(QDir(clientDir).filePath(QStringLiteral("bin/") + kClientProgram)));
    QVERIFY(!QFileInfo::exists(QDir(clientDir).filePath(QStringLiteral("uninst.exe"))));
    // The fake applications themselves stay.
    QVERIFY(QFileInfo(apps->root() + QStringLiteral("/Autodesk/Maya2018/bin/maya.bin")).isFile());

    // The client record goes once the manager has handled the last report.
    QTRY_VERIFY(!manager->hasInstalled());
    QVERIFY(manager->getInstalledPluginMap().isEmpty());
    const QJsonObject setting = QJsonDocument::fromJson(fileBytes(settingPath)).object();
    QCOMPARE(setting.value(QStringLiteral("plugin_setup")).toArray(), QJsonArray());
    QVERIFY(!setting.contains(QStringLiteral("client_setup")));
}

void SetupFlowTest::packageNotFound()
{
    AW_RUN_ISOLATED();
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018")); // no route: 404

    QVERIFY(!runSetupUntilText({item}, QStringLiteral("Maya 2018 setup failed!!")));
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(requestsFor(item.downloadUrl), 3);
    QCOMPARE(shownTexts().count(QStringLiteral("Download file task failed!")), 3);
    QCOMPARE(shownTexts().count(QStringLiteral("Download file task finished!")), 0);
    QCOMPARE(shownTexts().count(QStringLiteral("Extract file task start!")), 0);
    QVERIFY(!QFileInfo::exists(item.downloadPath));
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/local/setting.json")));
    QVERIFY(manager->getInstalledPluginMap().isEmpty());
    QVERIFY(logs->contains(QStringLiteral("[SetupTask::onDownloadFinished] Maya 2018 file download failed")));
}

void SetupFlowTest::corruptPackage()
{
    AW_RUN_ISOLATED();
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    server->setRoute(routeOf(item.downloadUrl), HttpCannedResponse::ok(QByteArray(4096, 'x')));
    const QStringList before = treeFiles(apps->root());

    QVERIFY(!runSetupUntilText({item}, QStringLiteral("Maya 2018 setup failed!!")));
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(requestsFor(item.downloadUrl), 1);
    QCOMPARE(shownTexts().count(QStringLiteral("Extract file task start!")), 3);
    QCOMPARE(shownTexts().count(QStringLiteral("Extract file task failed!")), 3);
    QCOMPARE(shownTexts().count(QStringLiteral("Handle file task start!")), 0);
    QCOMPARE(treeFiles(apps->root()), before);
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/local/setting.json")));
}

void SetupFlowTest::serverFailsTwice()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const QString archive = sandbox->path(QStringLiteral("packages/Maya 2018.7z"));
    server->setFailingRoute(routeOf(item.downloadUrl), 2, HttpCannedResponse::ok(fileBytes(archive)));

    QVERIFY(runSetup({item}));
    QCOMPARE(requestsFor(item.downloadUrl), 3);
    waitForText(QStringLiteral("All setup task are finished!!!"));
    QCOMPARE(shownTexts().count(QStringLiteral("Download file task failed!")), 2);
    QCOMPARE(shownTexts().count(QStringLiteral("Download file task finished!")), 1);
    QCOMPARE(fileBytes(QDir(item.installPaths.first()).filePath(QStringLiteral("kg_maya.py"))),
             packageFiles(QStringLiteral("Maya 2018")).value(QStringLiteral("kg_maya.py")));
    QCOMPARE(manager->getPluginSetupInfo(QStringLiteral("Maya 2018")).is_installed, true);
}

void SetupFlowTest::installerFails()
{
    AW_RUN_ISOLATED();
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;
    installer.exitCode = 1;
    const SetupItem client = clientItem();
    server->setRoute(routeOf(client.downloadUrl), HttpCannedResponse::ok(StandInInstaller::script(installer)));

    QVERIFY(!runSetupUntilText({client}, QStringLiteral("KGClient setup failed!!")));
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(requestsFor(client.downloadUrl), 1);
    QCOMPARE(shownTexts().count(QStringLiteral("Client install task failed!")), 3);
    QCOMPARE(fileBytes(installerLog).count('\n'), 3);
    QVERIFY(!manager->hasInstalled());
    QVERIFY(manager->getClientSetupInfo().install_path.isEmpty());
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/local/setting.json")));
}

void SetupFlowTest::unrecordedClientLeavesNothing_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("stopped before its record") << true;
    QTest::newRow("its record cannot be written") << false;
}

// A client install that ended well and is not recorded, stopped as its report comes or failed
// for its record, leaves nothing: the folders the install made go with it.
void SetupFlowTest::unrecordedClientLeavesNothing()
{
    QFETCH(bool, stop);
    if (!stop)
        AW_RUN_UNPRIVILEGED();
    AW_RUN_ISOLATED();
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;
    const SetupItem client = clientItem();
    server->setRoute(routeOf(client.downloadUrl), HttpCannedResponse::ok(StandInInstaller::script(installer)));
    const QString folder = client.installPaths.first();
    const QString made = QFileInfo(folder).path();
    QVERIFY(!QFileInfo::exists(made));

    if (stop) {
        const QString uninstaller = folder + QStringLiteral("/uninst.exe");
        runSetupStoppedWhen({client}, [&uninstaller](QObject *receiver) {
            return qstrcmp(receiver->metaObject()->className(), "SetupTask") == 0 && QFileInfo::exists(uninstaller);
        });
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(!shownTexts().contains(QStringLiteral("Client install task finished!")));
    } else {
        const QString local = dataDir() + QStringLiteral("/local");
        QVERIFY(QDir().mkpath(local));
        QVERIFY(QFile::setPermissions(local, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QVERIFY(!runSetupUntilText({client}, QStringLiteral("KGClient setup failed!!")));
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(shownTexts().contains(QStringLiteral("Client install task finished!")));
    }
    QVERIFY(!QFileInfo::exists(made));
    QVERIFY(!manager->getClientSetupInfo().is_installed);
    QTRY_VERIFY(logs->contains(QStringLiteral("LOG_INFO [ClientTaskWorker::discardInstall] the client install into \"%1\" "
                                              "ended without a record; \"%2\", which it made, is removed")
                                   .arg(folder, made)));
}

// An installer that ends well but ignores the folder it was given leaves nothing to start, find
// or uninstall: the step fails on every attempt and nothing is recorded.
void SetupFlowTest::installerLeavesNothing()
{
    AW_RUN_ISOLATED();
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;
    installer.installNothing = true;
    const SetupItem client = clientItem();
    server->setRoute(routeOf(client.downloadUrl), HttpCannedResponse::ok(StandInInstaller::script(installer)));

    QVERIFY(!runSetupUntilText({client}, QStringLiteral("KGClient setup failed!!")));
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(shownTexts().count(QStringLiteral("Client install task failed!")), 3);
    QCOMPARE(shownTexts().count(QStringLiteral("Client install task finished!")), 0);
    QCOMPARE(fileBytes(installerLog).count('\n'), 3);
    QTRY_VERIFY(logs->contains(QStringLiteral("LOG_ERROR [ClientTaskWorker::doInstallTask] neither the client program "
                                          "\"%1\" nor the uninstaller \"uninst.exe\" was found in \"%2\" after the install")
                               .arg(kClientProgram, client.installPaths.first())));
    QVERIFY(!manager->hasInstalled());
    QVERIFY(manager->getClientSetupInfo().install_path.isEmpty());
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/local/setting.json")));
}

void SetupFlowTest::secondOfThreeFails()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem client = clientItem();
    server->setRoute(routeOf(client.downloadUrl), HttpCannedResponse::ok(StandInInstaller::script(installer)));
    // "Maya 2019" has no route.
    const QList<SetupItem> items{pluginItem(QStringLiteral("Maya 2018")), pluginItem(QStringLiteral("Maya 2019")),
                                 client};

    QVERIFY(!runSetupUntilText(items, QStringLiteral("KGClient setup finished!!")));
    QVERIFY(!QTest::currentTestFailed());
    QTest::qWait(100);
    QStringList ends;
    for (const QString &text : shownTexts()) {
        if (text.contains(QLatin1String(" setup ")) && text.endsWith(QLatin1String("!!")))
            ends.append(text);
    }
    QCOMPARE(ends, (QStringList{QStringLiteral("Maya 2018 setup finished!!"), QStringLiteral("Maya 2019 setup failed!!"),
                                QStringLiteral("KGClient setup finished!!")}));
    QVERIFY(!shownTexts().contains(QStringLiteral("All setup task are finished!!!")));
    QCOMPARE(manager->setupStepCount(), 8);
    QCOMPARE(ProgressManager::instance()->currentProgress(), 5);
    QCOMPARE(progressSteps(), (QList<int>{3, 5}));
    QVERIFY(manager->getPluginSetupInfo(QStringLiteral("Maya 2018")).is_installed);
    QVERIFY(!manager->getPluginSetupInfo(QStringLiteral("Maya 2019")).is_installed);
    QCOMPARE(manager->getClientSetupInfo().soft_name, kClientName);
}

void SetupFlowTest::stopDuringDownload()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    HttpCannedResponse slow = HttpCannedResponse::ok(fileBytes(sandbox->path(QStringLiteral("packages/Maya 2018.7z"))));
    slow.body += QByteArray(200000, 'p'); // more than the trickle sends before the stop
    slow.trickleBytes = 1024;
    slow.trickleMs = 40;
    server->setRoute(routeOf(item.downloadUrl), slow);

    QSignalSpy finished(manager, &PluginAndClientMananger::setupTaskFinished);
    QVERIFY(manager->startSetup({item, clientItem()}));
    ProgressManager::instance()->resetProgress();
    manager->startNextSetupTask();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(item.downloadPath).size() > 0, 20000);

    manager->stopSetupTask();
    // The stop itself removes the partial file: the program may end right after it.
    QVERIFY(!QFileInfo::exists(item.downloadPath));
    QCOMPARE(packagesIn(dataSubDir(item.name)), QStringList());
    // The stopped download ends within the downloader's poll and its partial file goes.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(item.downloadPath), 10000);
    QTest::qWait(500);

    const QStringList texts = shownTexts();
    const int stop = texts.indexOf(QStringLiteral("Stop setup task"));
    QVERIFY(stop >= 0);
    const QStringList after = texts.mid(stop + 1);
    for (const QString &text : after)
        QVERIFY2(text.startsWith(QLatin1String("File download progress")) == false, qPrintable(text));
    QVERIFY(!texts.contains(QStringLiteral("Download file task finished!")));
    QVERIFY(!texts.contains(QStringLiteral("Download file task failed!")));
    QVERIFY(!texts.contains(QStringLiteral("Extract file task start!")));
    QVERIFY(!texts.contains(QStringLiteral("Maya 2018 setup failed!!")));
    QVERIFY(!texts.contains(QStringLiteral("KGClient start setup!")));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(requestsFor(item.downloadUrl), 1);
    QCOMPARE(requestsFor(clientItem().downloadUrl), 0);
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/local/setting.json")));
    QVERIFY(manager->getInstalledPluginMap().isEmpty());
}

namespace {

// Holds a thread of the global pool until let go, so that work queued behind it waits.
class PoolBlocker : public QRunnable
{
public:
    PoolBlocker() { setAutoDelete(false); }
    ~PoolBlocker() override { letGo(); QThreadPool::globalInstance()->waitForDone(20000); }
    void run() override
    {
        running.release();
        gate.acquire();
    }
    void letGo()
    {
        if (!released) {
            released = true;
            gate.release();
        }
    }
    QSemaphore running;

private:
    QSemaphore gate;
    bool released = false;
};

} // namespace

// A stop while the item's package is being unpacked, copied, or the client installer runs: the
// stopped task shows nothing more, starts no further work, retries nothing and records nothing;
// the run never finishes and the next item never starts. The pool has one thread, held by
// blockers, so that unpacking and copying wait at known points.
void SetupFlowTest::stopDuringLaterSteps_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("extract") << "extract";
    QTest::newRow("copy") << "copy";
    QTest::newRow("client install") << "client install";
}

void SetupFlowTest::stopDuringLaterSteps()
{
    AW_RUN_ISOLATED();
    QFETCH(QString, step);
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const bool clientFirst = step == QLatin1String("client install");
    installer.sleepSeconds = 20; // killed by the stop long before
    setChildProcessWaitMs(600000);
    const SetupItem plugin = pluginItem(QStringLiteral("Maya 2018"));
    const SetupItem client = clientItem();
    server->setRoute(routeOf(client.downloadUrl), HttpCannedResponse::ok(StandInInstaller::script(installer)));
    const QList<SetupItem> items = clientFirst ? QList<SetupItem>{client, plugin} : QList<SetupItem>{plugin, client};
    const QStringList before = treeFiles(apps->root());

    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(1);
    PoolBlocker first;
    PoolBlocker second;
    PoolBlocker third;
    QSignalSpy finished(manager, &PluginAndClientMananger::setupTaskFinished);
    QVERIFY(manager->startSetup(items));
    ProgressManager::instance()->resetProgress();
    if (!clientFirst) {
        // first runs; the download waits behind it, second behind the download.
        pool->start(&first);
        QVERIFY(first.running.tryAcquire(1, 10000));
    }
    manager->startNextSetupTask();
    if (!clientFirst) {
        pool->start(&second);
        first.letGo(); // the download runs, then second holds the thread: the unpacking waits
        QVERIFY(second.running.tryAcquire(1, 20000));
        waitForText(QStringLiteral("Extract file task start!"));
        if (step == QLatin1String("copy")) {
            pool->start(&third); // behind the unpacking: the copy waits behind it
            second.letGo();
            QVERIFY(third.running.tryAcquire(1, 20000));
            waitForText(QStringLiteral("Handle file task start!"));
        }
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(fileBytes(installerLog).count('\n') == 1, 20000);
    }

    manager->stopSetupTask();
    second.letGo();
    third.letGo();
    QVERIFY(pool->waitForDone(30000));
    QTest::qWait(500);

    const QStringList texts = shownTexts();
    const int stop = texts.indexOf(QStringLiteral("Stop setup task"));
    QVERIFY(stop >= 0);
    QCOMPARE(texts.mid(stop + 1), QStringList());
    QCOMPARE(finished.count(), 0);
    QCOMPARE(fileBytes(installerLog).count('\n'), clientFirst ? 1 : 0);
    QCOMPARE(requestsFor(clientFirst ? plugin.downloadUrl : client.downloadUrl), 0);
    QCOMPARE(treeFiles(apps->root()), before);
    QVERIFY(!QFileInfo::exists(QDir(client.installPaths.first()).filePath(QStringLiteral("uninst.exe"))));
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/local/setting.json")));
    QVERIFY(!manager->hasInstalled());
}

void SetupFlowTest::startSetupTwice()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem client = clientItem();
    server->setRoute(routeOf(client.downloadUrl), HttpCannedResponse::ok(StandInInstaller::script(installer)));
    const SetupItem first = pluginItem(QStringLiteral("Maya 2019"));
    HttpCannedResponse slow = HttpCannedResponse::ok(QByteArray(300000, 'q'));
    slow.trickleBytes = 1024;
    slow.trickleMs = 40;
    server->setRoute(routeOf(first.downloadUrl), slow);

    // The first list's task is downloading when the list is replaced.
    QVERIFY(manager->startSetup({first, first}));
    QCOMPARE(manager->setupStepCount(), 6);
    manager->startNextSetupTask();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(first.downloadPath).size() > 0, 20000);

    QVERIFY(!manager->startSetup({}));
    QCOMPARE(manager->setupStepCount(), 6);
    QVERIFY(runSetup({pluginItem(QStringLiteral("Maya 2018")), client}));
    QCOMPARE(manager->setupStepCount(), 5);
    waitForText(QStringLiteral("All setup task are finished!!!"));
    QCOMPARE(progressSteps(), (QList<int>{3, 5}));
    for (const QString &text : shownTexts())
        QVERIFY2(!text.startsWith(QLatin1String("Maya 2019 setup")), qPrintable(text));
    QCOMPARE(requestsFor(first.downloadUrl), 1);
    QVERIFY(!manager->getPluginSetupInfo(QStringLiteral("Maya 2019")).is_installed);
    QVERIFY(manager->getPluginSetupInfo(QStringLiteral("Maya 2018")).is_installed);
}

namespace {

// Keeps the unpacking of one archive waiting until the unpacking of a later package has ended,
// and lets it run to its end before the GUI thread learns of that: a lease on the downloaded
// archive, taken before the GUI thread handles the end of its download, makes the unpacking's
// opening of the archive wait; it is let go when a second unpacking reports its end.
class ExtractionHold : public QObject
{
public:
    explicit ExtractionHold(const QString &archive) : archive(archive) {}
    // The held unpacking has started (and waits for the archive).
    bool holding() const { return held != nullptr; }
    // The held unpacking has run to its end while a later one had ended.
    bool ranBeforeTheLaterEnded() const { return ranLate; }
    QString error() const { return failure; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::FutureCallOut)
            return QObject::eventFilter(watched, event);
        if (auto *download = dynamic_cast<QFutureWatcher<Payload::FileTaskResult> *>(watched)) {
            if (!lease && download->future().isFinished() && QFileInfo(archive).isFile()) {
                lease.reset(new HeldLease(archive));
                if (!lease->isHeld())
                    failure = QString::fromLocal8Bit(lease->errorText());
            }
        } else if (auto *unpacking = dynamic_cast<QFutureWatcher<void> *>(watched)) {
            const bool leased = lease && lease->isHeld() && !released;
            if (leased && !held && !unpacking->future().isFinished()) {
                held = unpacking;
            } else if (leased && held && unpacking != held && unpacking->future().isFinished()) {
                lease->letGo();
                released = true;
                ranLate = QThreadPool::globalInstance()->waitForDone(60000);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString archive;
    std::unique_ptr<HeldLease> lease;
    QObject *held = nullptr;
    bool released = false;
    bool ranLate = false;
    QString failure;
};

} // namespace

// "< Back" while the item's package is being unpacked, then Install again: the unpacking goes
// on, but into a folder of its own; the second run unpacks and copies its own package, every
// file of it, and the records keep what the first run finished. The first run's unpacking is
// held until the second run has unpacked, then runs to its end before the second run copies.
void SetupFlowTest::backThenInstallAgain()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2019")}))
        return;
    const QString label = QStringLiteral("Maya 2018");
    const SetupItem item = pluginItem(label);
    auto package = [](const QByteArray &version) {
        QMap<QString, QByteArray> files;
        for (int i = 0; i < 2000; ++i)
            files.insert(QStringLiteral("dir%1/kg_%2.py").arg(i / 100, 2, 10, QLatin1Char('0')).arg(i, 4, 10, QLatin1Char('0')),
                         version + ' ' + QByteArray::number(i) + '\n');
        return files;
    };
    const QMap<QString, QByteArray> first = package("first");
    const QMap<QString, QByteArray> second = package("second");
    for (const QString &version : {QStringLiteral("first"), QStringLiteral("second")}) {
        const QString archive = sandbox->path(QStringLiteral("packages/%1.7z").arg(version));
        QString error;
        QVERIFY2(SevenZipPackage::packFiles(version == QLatin1String("first") ? first : second,
                                            sandbox->path(QStringLiteral("stage/") + version), archive, &error),
                 qPrintable(error));
    }
    server->setRoute(routeOf(item.downloadUrl), HttpCannedResponse::ok(fileBytes(sandbox->path(QStringLiteral("packages/first.7z")))));

    ExtractionHold hold(item.downloadPath);
    QCoreApplication::instance()->installEventFilter(&hold);
    QVERIFY(manager->startSetup({pluginItem(QStringLiteral("Maya 2019")), item}));
    ProgressManager::instance()->resetProgress();
    manager->startNextSetupTask();
    QTRY_VERIFY_WITH_TIMEOUT(hold.holding() || !hold.error().isEmpty(), 30000);
    QVERIFY2(hold.error().isEmpty(), qPrintable(hold.error()));
    QVERIFY(manager->getPluginSetupInfo(QStringLiteral("Maya 2019")).is_installed);

    // Back: the tasks are told to stop; the same item is chosen again, its package has changed.
    server->setRoute(routeOf(item.downloadUrl), HttpCannedResponse::ok(fileBytes(sandbox->path(QStringLiteral("packages/second.7z")))));
    manager->stopSetupTask();
    const bool finished = runSetup({item});
    QCoreApplication::instance()->removeEventFilter(&hold);
    QVERIFY(hold.ranBeforeTheLaterEnded());
    QVERIFY(finished);

    const QString target = item.installPaths.first();
    QStringList expected;
    int wrong = 0;
    for (auto it = second.cbegin(); it != second.cend(); ++it) {
        if (fileBytes(QDir(target).filePath(it.key())) != it.value())
            ++wrong;
        expected.append(target + QLatin1Char('/') + it.key());
    }
    QCOMPARE(wrong, 0);
    QStringList listed;
    for (const QJsonValue &value :
         QJsonDocument::fromJson(fileBytes(fileListPath(label))).object().value(QStringLiteral("file_list")).toArray())
        listed.append(value.toString());
    listed.sort();
    QCOMPARE(listed, expected);

    // Both runs' items are recorded.
    QStringList recorded;
    const QJsonObject setting = QJsonDocument::fromJson(fileBytes(dataDir() + QStringLiteral("/local/setting.json"))).object();
    for (const QJsonValue &value : setting.value(QStringLiteral("plugin_setup")).toArray())
        recorded.append(value.toObject().value(QStringLiteral("cg_name")).toString());
    QCOMPARE(recorded, (QStringList{QStringLiteral("Maya 2019"), label}));

    // The first run's unpacking is left in its own folder (for the sweep at the next start); the
    // second run's folder went once its files were installed.
    const QStringList left = QDir(tempSubDir(label)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QCOMPARE(left.size(), 1);
    const QString firstFolder = tempSubDir(label) + QLatin1Char('/') + left.first();
    QCOMPARE(treeFiles(firstFolder), QStringList(first.keys()));
    QCOMPARE(fileBytes(QDir(firstFolder).filePath(first.lastKey())), first.last());
}

// A package whose folders come out without write or search rights leaves them in the task's
// unpack folder, which goes all the same: here the copy fails (the application folder is read-
// only), and the folder goes as the item fails. Permissions bind only a normal user.
void SetupFlowTest::unpackFolderEmptiedWhateverItsRights_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::newRow("no write") << 0555;
    QTest::newRow("no search") << 0600;
    QTest::newRow("search only") << 0100;
    QTest::newRow("no rights") << 0;
}

void SetupFlowTest::unpackFolderEmptiedWhateverItsRights()
{
    AW_RUN_UNPRIVILEGED();
    AW_RUN_ISOLATED();
    QFETCH(int, folderMode);
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const QString unpack = tempSubDir(item.name);
    // Every folder of the package is stored with folderMode.
    serveWithFolderMode(item, QStringLiteral("v1"),
                        {{QStringLiteral("kg_maya.py"), "print('v1')\n"},
                         {QStringLiteral("closed/left.txt"), "left\n"},
                         {QStringLiteral("closed/inner/left.txt"), "left\n"},
                         {QStringLiteral("other/left.txt"), "left\n"}},
                        folderMode);
    if (QTest::currentTestFailed())
        return;
    const QString target = item.installPaths.first();
    const QFile::Permissions targetMode = QFileInfo(target).permissions();
    QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(manager->startSetup({item}));
    manager->startNextSetupTask();
    waitForText(QStringLiteral("Maya 2018 setup failed!!"), 60000);
    QVERIFY(QFile::setPermissions(target, targetMode));
    const QStringList runs = QDir(unpack).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    FileTree::makeWritable(sandbox->root());
    QCOMPARE(runs, QStringList());

    serveWithFolderMode(item, QStringLiteral("v2"), {{QStringLiteral("kg_maya.py"), "print('v2')\n"}}, folderMode);
    if (QTest::currentTestFailed())
        return;
    const bool done = runSetup({item});
    const QStringList left = QDir(unpack).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    FileTree::makeWritable(sandbox->root());
    QVERIFY(done);
    QCOMPARE(fileBytes(QDir(target).filePath(QStringLiteral("kg_maya.py"))), QByteArray("print('v2')\n"));
    QCOMPARE(left, QStringList());
}

void SetupFlowTest::closedFolderInstallsTwice_data()
{
    QTest::addColumn<QString>("method");
    QTest::newRow("our reader") << QStringLiteral("LZMA2");
    QTest::newRow("the library's reader") << QStringLiteral("BZip2");
}

// A package whose folders are stored without any rights (as packed on Linux) installs for a
// normal user, and installs again over the first install.
void SetupFlowTest::closedFolderInstallsTwice()
{
    AW_RUN_UNPRIVILEGED();
    AW_RUN_ISOLATED();
    QFETCH(QString, method);
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;
    // Whatever is left closed, the sandbox can go.
    struct Reopen {
        QString root;
        ~Reopen() { FileTree::makeWritable(root); }
    } reopen{sandbox->root()};
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const QStringList names{QStringLiteral("closed/deeper/kg_tool.mel"), QStringLiteral("closed/kg_inner.py"),
                            QStringLiteral("kg_maya.py")};
    for (const QString &version : {QStringLiteral("v1"), QStringLiteral("v2")}) {
        QMap<QString, QByteArray> files;
        for (const QString &name : names)
            files.insert(name, (version + QLatin1Char(' ') + name).toUtf8());
        serveWithFolderMode(item, version, files, 0, method);
        if (QTest::currentTestFailed())
            return;

        QVERIFY2(runSetup({item}), qPrintable(version + QStringLiteral(": ") + shownTexts().join(QLatin1Char('\n'))));
        QStringList listed;
        for (const QString &folder : item.installPaths) {
            for (const QString &name : names) {
                listed << folder + QLatin1Char('/') + name;
                QCOMPARE(fileBytes(listed.last()), (version + QLatin1Char(' ') + name).toUtf8());
            }
        }
        QJsonObject list;
        QVERIFY(readJson(fileListPath(item.name), list));
        QCOMPARE(list.value(QStringLiteral("file_list")).toVariant().toStringList(), listed);
    }
}

void SetupFlowTest::unsafeNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("name ..") << QStringLiteral("..") << QStringLiteral("kg.7z");
    QTest::newRow("name .") << QStringLiteral(".") << QStringLiteral("kg.7z");
    QTest::newRow("empty name") << QString() << QStringLiteral("kg.7z");
    QTest::newRow("name with ../") << QStringLiteral("../escaped") << QStringLiteral("kg.7z");
    QTest::newRow("name with /") << QStringLiteral("Maya/2018") << QStringLiteral("kg.7z");
    QTest::newRow("name with \\") << QStringLiteral("Maya\\2018") << QStringLiteral("kg.7z");
    QTest::newRow("file ..") << QStringLiteral("Maya 2018") << QStringLiteral("..");
    QTest::newRow("file with ../") << QStringLiteral("Maya 2018") << QStringLiteral("../../escaped.7z");
    QTest::newRow("file with /") << QStringLiteral("Maya 2018") << QStringLiteral("sub/kg.7z");
    QTest::newRow("empty file") << QStringLiteral("Maya 2018") << QString();
}

void SetupFlowTest::unsafeNames()
{
    AW_RUN_ISOLATED();
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;

    // As the server would have it; the path is only put together, nothing is created for it.
    SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    item.name = name;
    item.downloadUrl = downloadUrl(QStringLiteral("plugins/maya/kg.7z"));
    item.downloadPath = dataDir() + QLatin1Char('/') + name + QLatin1Char('/') + fileName;
    server->setRoute(routeOf(item.downloadUrl), HttpCannedResponse::ok(QByteArray("never asked for")));
    const QStringList sandboxBefore = treeFiles(sandbox->root());
    const QString escaped = sandbox->path(QStringLiteral("appdata/Kestrelgrid/escaped"));

    QSignalSpy finished(manager, &PluginAndClientMananger::setupTaskFinished);
    QVERIFY(manager->startSetup({item}));
    manager->startNextSetupTask();
    waitForText(name + QStringLiteral(" setup failed!!"));
    QTRY_VERIFY(logs->contains(QStringLiteral("LOG_ERROR [SetupTask::startTask]")));

    QCOMPARE(finished.count(), 0);
    QCOMPARE(requestsFor(item.downloadUrl), 0);
    QVERIFY(!shownTexts().contains(QStringLiteral("Download file task start!")));
    QVERIFY(!QFileInfo::exists(escaped));
    QCOMPARE(treeFiles(sandbox->root()), sandboxBefore);
    QVERIFY(!QFileInfo::exists(QFileInfo(tempSubDir(QStringLiteral("probe"))).path() + QStringLiteral("/escaped")));
}

void SetupFlowTest::repeatedTypeScannedOnce()
{
    AW_RUN_ISOLATED();
    SiteXmlBuilder site;
    for (const char *year : {"2018", "2019"}) {
        SiteXmlBuilder::Plugin plugin;
        plugin.type = 1;
        plugin.name = QStringLiteral("Maya");
        plugin.version = QString::fromLatin1(year);
        SiteXmlBuilder::Version v;
        v.id = QString::fromLatin1(year);
        v.cgVersion = QStringLiteral("Maya %1").arg(v.id);
        v.envPath = QStringLiteral("AW_TEST_CG_ROOT");
        v.installDir = QStringLiteral("Autodesk");
        v.keyFile = QStringLiteral("maya.bin");
        plugin.versions.append(v);
        site.addPlugin(plugin);
    }
    setUpSite(site);
    if (QTest::currentTestFailed())
        return;

    QSignalSpy again(manager, &PluginAndClientMananger::scanLocalSoftFinished);
    QTest::qWait(500);
    QCOMPARE(again.count(), 0);
    const auto found = manager->getLocalSoftMap();
    QCOMPARE(found.keys(), QList<int>{1});
    QCOMPARE(found.value(1).size(), 1);
    QCOMPARE(found.value(1).first().cg_version, QStringLiteral("Maya 2018"));
    QCOMPARE(manager->getLocalSoftInfo(1, QStringLiteral("Maya 2019")).cg_version, QString());
}

// The site lists a disabled, older Maya before the enabled one: the scan, the lookups and so the
// items all use the enabled entry. Its package is installed and recorded with its version, also
// for a version that only the enabled entry has; the disabled package is never fetched.
void SetupFlowTest::disabledEntryBeforeTheEnabledOne()
{
    AW_RUN_ISOLATED();
    SiteXmlBuilder site;
    SiteXmlBuilder::Plugin disabled = mayaEntry(QStringLiteral("2.3.0"), QStringLiteral("maya-old"), {QStringLiteral("2018")});
    disabled.enable = QStringLiteral("false");
    site.addPlugin(disabled);
    site.addPlugin(mayaEntry(QStringLiteral("2.4.0"), QStringLiteral("maya"), kMayaYears));
    setUpSite(site);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(manager->getPluginInfo(1).version, QStringLiteral("2.4.0"));
    QCOMPARE(manager->getLocalSoftMap().value(1).size(), 2);
    const QString oldRoute = QStringLiteral("/client/desktop/vedediz//plugins/maya-old/kg_maya2018.7z");
    server->setRoute(oldRoute.toUtf8(), HttpCannedResponse::ok("not a package"));
    servePackage(QStringLiteral("Maya 2018"));
    servePackage(QStringLiteral("Maya 2019"));
    if (QTest::currentTestFailed())
        return;

    const QList<SetupItem> items{pluginItem(QStringLiteral("Maya 2018")), pluginItem(QStringLiteral("Maya 2019"))};
    QVERIFY(runSetup(items));
    for (const SetupItem &item : items) {
        QCOMPARE(item.version, QStringLiteral("2.4.0"));
        const PluginSetupInfo record = manager->getPluginSetupInfo(item.name);
        QCOMPARE(record.version, QStringLiteral("2.4.0"));
        QCOMPARE(record.is_installed, true);
        QCOMPARE(installedPackageFiles(item), packageFiles(item.name));
    }
    for (const HttpRequestRecord &request : server->requests())
        QVERIFY2(!request.path().contains("maya-old"), request.target.constData());
}

namespace {

// Puts a file size limit in place as soon as `file` (relative to the task's own folder below the
// item's unpack folder `folder`) has reached `size` bytes, checked before the GUI thread handles
// any future's report: the extraction that wrote the file has then ended without the limit, while
// the copy that follows its report runs under it.
class LimitAfterExtraction : public QObject
{
public:
    LimitAfterExtraction(const QString &folder, const QString &file, qint64 size, rlim_t limit)
        : folder(folder), file(file), size(size), limit(limit)
    {
    }
    bool active() const { return bool(sizeLimit); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!sizeLimit && event->type() == QEvent::FutureCallOut && unpacked()) {
            sizeLimit.reset(new FileSizeLimit(limit));
            if (!sizeLimit->isActive())
                qWarning("cannot limit the file size");
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool unpacked() const
    {
        const QStringList runs = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &run : runs) {
            if (QFileInfo(folder + QLatin1Char('/') + run + QLatin1Char('/') + file).size() == size)
                return true;
        }
        return false;
    }

    QString folder;
    QString file;
    qint64 size;
    rlim_t limit;
    std::unique_ptr<FileSizeLimit> sizeLimit;
};

// Every name below root that starts with a dot: what a copy would leave under a temporary name.
QStringList hiddenNames(const QString &root)
{
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().startsWith(QLatin1Char('.')))
            names.append(it.filePath());
    }
    return names;
}

} // namespace

// A file deep in the package that cannot be written whole (a full disk, here a size limit)
// fails the copy step; after three attempts the item fails and is not recorded.
void SetupFlowTest::copyFailureFailsTheItem()
{
    AW_RUN_ISOLATED();
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;
    const QString label = QStringLiteral("Maya 2018");
    const SetupItem item = pluginItem(label);
    const QString deepFile = QStringLiteral("plugin/scripts/lib/data/kg_cache.bin");
    const int bigSize = 300000;
    QMap<QString, QByteArray> files = packageFiles(label);
    files.insert(deepFile, QByteArray(bigSize, 'k'));
    const QString archive = sandbox->path(QStringLiteral("packages/big.7z"));
    QString error;
    QVERIFY2(SevenZipPackage::packFiles(files, sandbox->path(QStringLiteral("stage/big")), archive, &error),
             qPrintable(error));
    server->setRoute(routeOf(item.downloadUrl), HttpCannedResponse::ok(fileBytes(archive)));
    const QString target = item.installPaths.first();
    const QStringList before = treeFiles(target);

    LimitAfterExtraction limiter(tempSubDir(label), deepFile, bigSize, 100000);
    QCoreApplication::instance()->installEventFilter(&limiter);
    const bool finished = runSetupUntilText({item}, label + QStringLiteral(" setup failed!!"));
    QCoreApplication::instance()->removeEventFilter(&limiter);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(limiter.active());

    QVERIFY(!finished);
    QCOMPARE(shownTexts().count(QStringLiteral("Extract file task finished!")), 1);
    QCOMPARE(shownTexts().count(QStringLiteral("Handle file task failed!")), 3);
    QCOMPARE(shownTexts().count(QStringLiteral("Handle file task finished!")), 0);
    QVERIFY(!shownTexts().contains(QStringLiteral("All setup task are finished!!!")));
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/local/setting.json")));
    QVERIFY(!manager->getPluginSetupInfo(label).is_installed);
    QVERIFY(!QFileInfo::exists(fileListPath(label)));
    // Nothing of the failed file is left: not cut short, not under a temporary name.
    const QString failedTarget = QDir(target).filePath(deepFile);
    QVERIFY(!QFileInfo::exists(failedTarget));
    QCOMPARE(hiddenNames(target), QStringList());
    // Every attempt was undone: the application holds what it held before.
    QCOMPARE(treeFiles(target), before);
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/") + label + QStringLiteral("/copy_journal")));
    QTRY_VERIFY(logs->contains(QStringLiteral("LOG_ERROR [FilesHandleTask::doCopyFile] %1 copy failed").arg(failedTarget)));
    QVERIFY(logs->contains(QStringLiteral("LOG_ERROR [FilesHandleTask::copyFile] Copy Task failed")));
}

// Programs and scripts of a package stay programs: the unpacked file's mode, masked by the umask.
void SetupFlowTest::installedProgramsKeepTheirMode()
{
    AW_RUN_ISOLATED();
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;
    const QString label = QStringLiteral("Maya 2018");
    const SetupItem item = pluginItem(label);
    const QString stage = sandbox->path(QStringLiteral("stage/modes"));
    const QMap<QString, QByteArray> files{{QStringLiteral("bin/kg_render.sh"), "#!/bin/sh\necho render\n"},
                                          {QStringLiteral("kg_maya.py"), "print('kg')\n"}};
    const QMap<QString, unsigned> modes{{QStringLiteral("bin/kg_render.sh"), 0755u}, {QStringLiteral("kg_maya.py"), 0644u}};
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = QDir(stage).filePath(it.key());
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(it.value());
        file.close();
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), modes.value(it.key())), 0);
    }
    const QString archive = sandbox->path(QStringLiteral("packages/modes.7z"));
    QString error;
    QVERIFY2(SevenZipPackage::pack(stage, archive, &error), qPrintable(error));
    server->setRoute(routeOf(item.downloadUrl), HttpCannedResponse::ok(fileBytes(archive)));

    const mode_t previous = ::umask(022);
    const bool finished = runSetup({item});
    ::umask(previous);
    QVERIFY(finished);
    const QString target = item.installPaths.first();
    for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
        const QString path = QDir(target).filePath(it.key());
        QCOMPARE(fileBytes(path), files.value(it.key()));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(QString::number(st.st_mode & 07777, 8), QString::number(it.value(), 8));
    }
}

void SetupFlowTest::recordNotWritable_data()
{
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::addColumn<QString>("reason");

    QTest::newRow("read-only local folder") << true << QStringLiteral("Permission denied");
    QTest::newRow("a file in place of the local folder") << false << QStringLiteral("Not a directory");
}

// A finished item whose record cannot be written fails, and the log says where and why.
void SetupFlowTest::recordNotWritable()
{
    AW_RUN_UNPRIVILEGED();
    AW_RUN_ISOLATED();
    QFETCH(bool, readOnlyFolder);
    QFETCH(QString, reason);
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const QString local = dataDir() + QStringLiteral("/local");
    if (readOnlyFolder) {
        QVERIFY(QDir().mkpath(local));
        QVERIFY(QFile::setPermissions(local, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else {
        QFile blocker(local);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const QStringList before = treeFiles(item.installPaths.first());

    QVERIFY(!runSetupUntilText({item}, QStringLiteral("Maya 2018 setup failed!!")));
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(shownTexts().contains(QStringLiteral("Handle file task finished!")));
    QVERIFY(!shownTexts().contains(QStringLiteral("Maya 2018 setup finished!!")));
    QVERIFY(!shownTexts().contains(QStringLiteral("All setup task are finished!!!")));
    QCOMPARE(ProgressManager::instance()->currentProgress(), 0);
    const QString settingPath = QDir::toNativeSeparators(local + QStringLiteral("/setting.json"));
    QTRY_VERIFY(logs->contains(QStringLiteral("LOG_ERROR [SetupTask::saveSetupConfig] Maya 2018 is not recorded, "
                                              "writing %1 failed: %2").arg(settingPath, reason)));
    QVERIFY(!QFileInfo::exists(settingPath));
    // What no record names is not left: the copy is undone, its list with it.
    QCOMPARE(treeFiles(item.installPaths.first()), before);
    QVERIFY(!QFileInfo::exists(fileListPath(item.name)));
    QCOMPARE(packagesIn(dataSubDir(item.name)), QStringList());
}

// A stop that comes after the copy has ended and before its item is recorded undoes the copy:
// no file list without a record, no files without a list.
void SetupFlowTest::stopBetweenCopyAndRecord()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const QStringList before = treeFiles(apps->root());

    // Stopped when the copy's report is about to be handled: the copy has ended and written its
    // list, the item is not recorded yet.
    const QString list = fileListPath(item.name);
    QSignalSpy finished(manager, &PluginAndClientMananger::setupTaskFinished);
    runSetupStoppedWhen({item}, [&list](QObject *receiver) {
        return qstrcmp(receiver->metaObject()->className(), "SetupTask") == 0 && QFileInfo::exists(list);
    });
    QVERIFY(!QTest::currentTestFailed());

    QCOMPARE(finished.count(), 0);
    QVERIFY(!shownTexts().contains(QStringLiteral("Handle file task finished!")));
    QCOMPARE(treeFiles(apps->root()), before);
    QVERIFY(!QFileInfo::exists(fileListPath(item.name)));
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/") + item.name + QStringLiteral("/copy_journal")));
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/local/setting.json")));
    QVERIFY(!manager->hasInstalled());
}

// A folder of the package that the application links elsewhere: what the copy would write there,
// the uninstall could not remove. The item fails before it writes anything, and the log names
// the link; the other item installs. A link planted after an install keeps the uninstall out of
// the place it leads to.
void SetupFlowTest::linkOutOfTheFolderIsRefused()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")}))
        return;
    const SetupItem linked = pluginItem(QStringLiteral("Maya 2018"));
    const SetupItem plain = pluginItem(QStringLiteral("Maya 2019"));
    const QString linkedTarget = linked.installPaths.first();
    const QString studio = sandbox->path(QStringLiteral("studio/plugin"));
    QVERIFY(TestFiles::write(studio + QStringLiteral("/studio.txt"), "the studio's"));
    const QString link = linkedTarget + QStringLiteral("/plugin");
    QVERIFY(QFile::link(studio, link));
    const QStringList before = treeFiles(linkedTarget);

    runSetupUntilText({linked, plain}, QStringLiteral("Maya 2019 setup finished!!"));
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(shownTexts().contains(QStringLiteral("Maya 2018 setup failed!!")));
    QCOMPARE(shownTexts().count(QStringLiteral("Handle file task failed!")), 3);
    QCOMPARE(treeFiles(studio), QStringList{QStringLiteral("studio.txt")});
    QCOMPARE(treeFiles(linkedTarget), before);
    QVERIFY(!QFileInfo::exists(fileListPath(linked.name)));
    QVERIFY(!SettingConfig::instance()->containsPlugin(linked.name));
    QVERIFY(manager->getPluginSetupInfo(plain.name).is_installed);
    QTRY_VERIFY(logs->contains(QStringLiteral("LOG_ERROR [FilesHandleTask::copyFile] Cannot install into \"%1\": \"%2\" "
                                              "is a link that leads out of the item's folders")
                                   .arg(linkedTarget, link)));

    // Planted after the install, a link leads the listed paths elsewhere: what lies there stays,
    // and so does the record, listing it.
    const QString target = plain.installPaths.first();
    const QString elsewhere = sandbox->path(QStringLiteral("elsewhere"));
    QVERIFY(QDir().rename(target + QStringLiteral("/plugin"), elsewhere));
    QVERIFY(QFile::link(elsewhere, target + QStringLiteral("/plugin")));
    runUninstall({plain.name});
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(shownTexts().contains(QStringLiteral("Maya 2019 uninstall failed!!")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/kg_maya.py")));
    QCOMPARE(treeFiles(elsewhere), (QStringList{QStringLiteral("kg_icon.png"), QStringLiteral("scripts/kg_tool.mel")}));
    QVERIFY(manager->getPluginSetupInfo(plain.name).is_installed);
    QStringList left = listedIn(fileListPath(plain.name));
    left.sort();
    QCOMPARE(left, (QStringList{target + QStringLiteral("/plugin/kg_icon.png"),
                                target + QStringLiteral("/plugin/scripts/kg_tool.mel")}));
}

// Installed again over its own record, from a package without one of the old files: the new
// files go over the old ones, the old file the new package lacks goes, and the new list names
// all of the item; the uninstall then leaves nothing of either package. The other item is not
// touched.
void SetupFlowTest::installOverOwnRecord()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")}))
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const SetupItem other = pluginItem(QStringLiteral("Maya 2019"));
    const QString target = item.installPaths.first();
    QVERIFY(runSetup({item, other}));
    const QStringList oldFiles = listedIn(fileListPath(item.name));
    const QStringList otherFiles = listedIn(fileListPath(other.name));
    QCOMPARE(oldFiles.size(), 3);

    const QMap<QString, QByteArray> newFiles{{QStringLiteral("kg_maya.py"), "print('the new one')\n"},
                                             {QStringLiteral("plugin/scripts/kg_tool.mel"), "// new\n"},
                                             {QStringLiteral("plugin/kg_new.txt"), "new"}};
    servePackageFiles(item, QStringLiteral("Maya 2018 new"), newFiles);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(runSetup({item}));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/plugin/kg_icon.png")));
    QStringList expected;
    for (auto it = newFiles.cbegin(); it != newFiles.cend(); ++it) {
        expected << target + QLatin1Char('/') + it.key();
        QCOMPARE(fileBytes(expected.last()), it.value());
    }
    expected.sort();
    QStringList listed = listedIn(fileListPath(item.name));
    listed.sort();
    QCOMPARE(listed, expected);
    QCOMPARE(manager->getSetupConfig().first.size(), 2);
    QVERIFY(manager->getPluginSetupInfo(item.name).is_installed);
    QCOMPARE(listedIn(fileListPath(other.name)), otherFiles);
    for (const QString &file : otherFiles)
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    QTRY_VERIFY(logs->contains(QStringLiteral("[FilesHandleTask::copyFile] %1 of the old install is not in the new package, it is removed")
                                   .arg(target + QStringLiteral("/plugin/kg_icon.png"))));

    runUninstall({item.name, other.name});
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(shownTexts().contains(QStringLiteral("Maya 2018 uninstall finished!!")));
    QVERIFY(shownTexts().contains(QStringLiteral("Maya 2019 uninstall finished!!")));
    for (const QString &file : oldFiles + expected + otherFiles)
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    QVERIFY(manager->getSetupConfig().first.isEmpty());
}

// An uninstall that an earlier run could not finish is noted in the item's folder; installing the
// item again over its record ends it: the next start keeps the new install and its record.
void SetupFlowTest::reinstallEndsAnUnfinishedUninstall()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    QVERIFY(runSetup({item}));
    QString error;
    QVERIFY2(UninstallNote::write(dataDir() + QLatin1Char('/') + item.name, &error), qPrintable(error));
    QVERIFY(runSetup({item}));
    const QStringList files = listedIn(fileListPath(item.name));
    QCOMPARE(files.size(), 3);

    QCOMPARE(RunLock::acquire(), RunLock::Taken);
    RunLock::recoverCopies();
    RunLock::release();
    QVERIFY(manager->getPluginSetupInfo(item.name).is_installed);
    SettingConfig stored;
    QVERIFY(stored.initConfig());
    QVERIFY(stored.containsPlugin(item.name));
    QCOMPARE(listedIn(fileListPath(item.name)), files);
    for (const QString &file : files)
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
}

// A journal in the item's folder whose own head names a folder of the user's is never acted on:
// the item's install fails with a message naming it, nothing is written anywhere, and the
// journal stays for the user to look at.
void SetupFlowTest::plantedJournalFailsTheItem()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const QString documents = sandbox->path(QStringLiteral("home/Documents"));
    const QString thesis = documents + QStringLiteral("/thesis.txt");
    QVERIFY(TestFiles::write(thesis, "the user's thesis"));
    const QString journal = dataDir() + QLatin1Char('/') + item.name + QStringLiteral("/copy_journal");
    const QByteArray planted = "V 1\nT " + QFile::encodeName(documents) + "\nC " + QFile::encodeName(thesis) + "\n";
    QVERIFY(TestFiles::write(journal, planted));
    const QMap<QString, QByteArray> target = FileTree::read(item.installPaths.first());

    const QString told = QStringLiteral("Nothing is installed: the journal %1 of an earlier copy is damaged")
                             .arg(QDir::toNativeSeparators(journal));
    const auto shownWith = [](const QString &start) {
        int count = 0;
        for (const QString &text : shownTexts())
            count += text.startsWith(start) ? 1 : 0;
        return count;
    };
    QVERIFY(manager->startSetup({item}));
    manager->startNextSetupTask();
    // Every attempt of the copy step fails the same way, before anything is written.
    QTRY_COMPARE_WITH_TIMEOUT(shownWith(QStringLiteral("Handle file task failed!")), 3, 30000);
    QCOMPARE(shownWith(told), 3);
    QCOMPARE(fileBytes(thesis), QByteArray("the user's thesis"));
    QCOMPARE(fileBytes(journal), planted);
    QCOMPARE(FileTree::read(item.installPaths.first()), target);
    QVERIFY(!manager->getPluginSetupInfo(item.name).is_installed);
}

// Stopped once the new files are in place and the old file the new package lacks has gone,
// before the record is written: the old install is back whole, with its list and its record.
void SetupFlowTest::stopAfterTheOldFilesWent()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const QString target = item.installPaths.first();
    QVERIFY(runSetup({item}));
    const QString list = fileListPath(item.name);
    const QString setting = dataDir() + QStringLiteral("/local/setting.json");
    const QMap<QString, QByteArray> installed = FileTree::read(target);
    const QByteArray listBefore = fileBytes(list);
    const QByteArray recordBefore = fileBytes(setting);
    QCOMPARE(listedIn(list).size(), 3);

    servePackageFiles(item, QStringLiteral("Maya 2018 new"),
                      {{QStringLiteral("kg_maya.py"), "print('the new one')\n"},
                       {QStringLiteral("plugin/scripts/kg_tool.mel"), "// new\n"},
                       {QStringLiteral("plugin/kg_new.txt"), "new"}});
    QVERIFY(!QTest::currentTestFailed());
    const QString dropped = target + QStringLiteral("/plugin/kg_icon.png");
    runSetupStoppedWhen({item}, [&dropped](QObject *) { return !QFileInfo::exists(dropped); });
    QVERIFY(!QTest::currentTestFailed());

    QCOMPARE(FileTree::read(target), installed);
    QCOMPARE(fileBytes(list), listBefore);
    QCOMPARE(fileBytes(setting), recordBefore);
    QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/") + item.name + QStringLiteral("/copy_journal")));
    QCOMPARE(shownTexts().count(QStringLiteral("Handle file task start!")), 2);
}

void SetupFlowTest::sharedFilesGoWithTheLastRecord_data()
{
    QTest::addColumn<QStringList>("removed"); // uninstalled in this order, in one run
    QTest::addColumn<bool>("otherListBroken"); // Maya 2019's list cannot be read

    QTest::newRow("2019 kept") << QStringList{QStringLiteral("Maya 2018")} << false;
    QTest::newRow("both") << QStringList{QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")} << false;
    QTest::newRow("both, the other order") << QStringList{QStringLiteral("Maya 2019"), QStringLiteral("Maya 2018")}
                                           << false;
    QTest::newRow("the kept one's list unreadable") << QStringList{QStringLiteral("Maya 2018")} << true;
}

// Two versions install into one public folder and both lists name the same files: a file goes
// only with the last record that names it, and what stays recorded keeps every file it lists.
void SetupFlowTest::sharedFilesGoWithTheLastRecord()
{
    AW_RUN_ISOLATED();
    QFETCH(QStringList, removed);
    QFETCH(bool, otherListBroken);

    setUpSharedFolderSite();
    if (QTest::currentTestFailed())
        return;

    const QStringList names{QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")};
    QList<SetupItem> items;
    QStringList pluginFiles; // every file either package writes
    for (const QString &name : names) {
        items << pluginItem(name);
        const QString year = name.right(4);
        const QMap<QString, QByteArray> files{{QStringLiteral("kg_maya.py"), "print('" + year.toUtf8() + "')\n"},
                                              {QStringLiteral("plugin/kg_tool.mel"), "// " + year.toUtf8() + "\n"},
                                              {QStringLiteral("kg_%1.txt").arg(year), year.toUtf8()}};
        servePackageFiles(items.last(), name, files);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            pluginFiles << items.last().installPaths.first() + QLatin1Char('/') + it.key();
    }
    pluginFiles.removeDuplicates();
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(items.at(0).installPaths, items.at(1).installPaths);
    const QString shared = items.at(0).installPaths.first();
    QVERIFY(runSetup(items));
    for (const QString &name : names)
        QCOMPARE(listedIn(fileListPath(name)).size(), 3);

    if (otherListBroken)
        QVERIFY(TestFiles::write(fileListPath(names.at(1)), "not a list"));
    const QMap<QString, QByteArray> before = FileTree::read(shared);
    runUninstall(removed);
    QVERIFY(!QTest::currentTestFailed());

    if (otherListBroken) {
        // Nobody can tell which files are shared: nothing goes, and the record stays.
        QVERIFY(shownTexts().contains(QStringLiteral("Maya 2018 uninstall failed!!")));
        QCOMPARE(FileTree::read(shared), before);
        QCOMPARE(manager->getSetupConfig().first.size(), 2);
        QCOMPARE(listedIn(fileListPath(names.at(0))).size(), 3);
        QTRY_VERIFY(logs->contains(QStringLiteral("LOG_ERROR [UninstallTask::doUninstallPlugins] Maya 2018 is kept, "
                                                  "nothing of it is deleted: the file list of Maya 2019, which "
                                                  "installed into %1 too, cannot be read")
                                       .arg(shared)));
        return;
    }
    for (const QString &name : removed)
        QVERIFY2(shownTexts().contains(name + QStringLiteral(" uninstall finished!!")), qPrintable(name));

    // The records against the folder: every file a record lists is there, and every plug-in
    // file there is listed by a record.
    QStringList kept;
    for (const PluginSetupInfo &record : manager->getSetupConfig().first) {
        QVERIFY(record.is_installed);
        kept << record.cg_name;
    }
    QStringList expectedKept = names;
    for (const QString &name : removed)
        expectedKept.removeAll(name);
    QCOMPARE(kept, expectedKept);
    QSet<QString> listed;
    for (const QString &name : kept) {
        for (const QString &file : listedIn(fileListPath(name))) {
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            listed.insert(file);
        }
    }
    for (const QString &file : pluginFiles)
        QCOMPARE(QFileInfo::exists(file), listed.contains(file));
}

// Reinstalls whose packages drop and bring back a file the user had: the user's file comes back
// as soon as no record names its place, and the user's newest file is what the last uninstall
// puts back.
void SetupFlowTest::userFileOverReinstalls()
{
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const QString target = item.installPaths.first();
    const QString place = target + QStringLiteral("/userSetup.mel");
    const QStringList treeBefore = treeFiles(target);
    const QByteArray older = "// the user's setup\n";
    QVERIFY(TestFiles::write(place, older));
    auto serve = [&](const QString &stage, bool withUserSetup) {
        QMap<QString, QByteArray> files{{QStringLiteral("kg_maya.py"), stage.toUtf8()}};
        if (withUserSetup)
            files.insert(QStringLiteral("userSetup.mel"), "// the plug-in's " + stage.toUtf8() + "\n");
        servePackageFiles(item, stage, files);
    };
    // The records against the disk: every listed file is there.
    auto listedFilesThere = [&]() {
        for (const QString &file : listedIn(fileListPath(item.name)))
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
    };

    // 1: the package writes the user's file's place; the user's file is kept.
    serve(QStringLiteral("one"), true);
    QVERIFY(runSetup({item}));
    QCOMPARE(fileBytes(place), QByteArray("// the plug-in's one\n"));
    listedFilesThere();
    // 2: a package without it: the place leaves the list and the user's file is back at once.
    serve(QStringLiteral("two"), false);
    QVERIFY(runSetup({item}));
    QVERIFY(!listedIn(fileListPath(item.name)).contains(place));
    QCOMPARE(fileBytes(place), older);
    listedFilesThere();
    // The user changes the file; 3: a package with it again keeps the newer file.
    const QByteArray newer = "// the user's setup, 63 bytes newer than the one kept before it\n";
    QVERIFY(TestFiles::write(place, newer));
    serve(QStringLiteral("three"), true);
    QVERIFY(runSetup({item}));
    QCOMPARE(fileBytes(place), QByteArray("// the plug-in's three\n"));
    listedFilesThere();
    // 4: reinstalled as it is, then uninstalled: the user's newest file is back.
    QVERIFY(runSetup({item}));
    listedFilesThere();
    runUninstall({item.name});
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(shownTexts().contains(QStringLiteral("Maya 2018 uninstall finished!!")));
    QCOMPARE(fileBytes(place), newer);
    QStringList expected = treeBefore;
    expected << QStringLiteral("userSetup.mel");
    expected.sort();
    QCOMPARE(treeFiles(target), expected);
    QVERIFY(!QFileInfo::exists(KeptFiles::indexPath(dataDir())));
}

// A reinstall whose record cannot be written is undone: its files, its list and its record in
// memory. The next item of the run is recorded, and the file then names the old record, which is
// what the disk holds.
void SetupFlowTest::unrecordedReinstallKeepsTheOldRecord()
{
    AW_RUN_UNPRIVILEGED();
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")}))
        return;
    const SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const SetupItem other = pluginItem(QStringLiteral("Maya 2019"));
    QVERIFY(runSetup({item}));
    const QStringList oldList = listedIn(fileListPath(item.name));
    const QMap<QString, QByteArray> oldFiles = installedPackageFiles(item);
    QCOMPARE(oldFiles, packageFiles(item.name));

    // Reinstalled as another version into one more folder.
    SetupItem again = item;
    again.version = QStringLiteral("6.0");
    const QString extra = sandbox->path(QStringLiteral("apps/Autodesk/Maya2018/extra"));
    QVERIFY(QDir().mkpath(extra));
    again.installPaths << extra;
    servePackageFiles(again, QStringLiteral("six"), packageFiles(QStringLiteral("six")));
    QVERIFY(!QTest::currentTestFailed());
    // "setting.json" cannot be replaced until the next item's task runs.
    const QString local = dataDir() + QStringLiteral("/local");
    const QFileDevice::Permissions writable = QFile::permissions(local);
    QVERIFY(QFile::setPermissions(local, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ActAtSetupTaskOf unblock(other.name, [&]() { QFile::setPermissions(local, writable); });
    QCoreApplication::instance()->installEventFilter(&unblock);
    runSetupUntilText({again, other}, QStringLiteral("Maya 2019 setup finished!!"));
    QCoreApplication::instance()->removeEventFilter(&unblock);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(unblock.acted);
    QVERIFY(shownTexts().contains(QStringLiteral("Maya 2018 setup failed!!")));
    QTRY_VERIFY(logs->contains(QStringLiteral("LOG_ERROR [SetupTask::saveSetupConfig] Maya 2018 is not recorded")));

    // The disk holds the old install, and so do both records, in memory and in the file.
    QCOMPARE(installedPackageFiles(item), oldFiles);
    QCOMPARE(treeFiles(extra), QStringList());
    QCOMPARE(listedIn(fileListPath(item.name)), oldList);
    SettingConfig stored(local + QStringLiteral("/setting.json"));
    QVERIFY(stored.initConfig());
    for (const QList<PluginSetupInfo> &records : {SettingConfig::instance()->getPluginSetupList(), stored.getPluginSetupList()}) {
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).cg_name, item.name);
        QCOMPARE(records.at(0).version, item.version);
        QCOMPARE(records.at(0).install_path, item.installPaths);
        QCOMPARE(records.at(1).cg_name, other.name);
    }
    QCOMPARE(installedPackageFiles(other), packageFiles(other.name));
}

void SetupFlowTest::uncommittedCopyIsSettledByTheUninstall_data()
{
    QTest::addColumn<bool>("storeRepaired"); // the kept-files store is readable again before the uninstall

    QTest::newRow("store still damaged") << false;
    QTest::newRow("store repaired") << true;
}

// A reinstall replaces a user's file while the kept-files store cannot be read: the item is
// recorded, its copy's journal cannot be committed and stays. The uninstall commits it first, or
// fails naming it and deletes nothing; no later start brings back files that no record names.
void SetupFlowTest::uncommittedCopyIsSettledByTheUninstall()
{
    AW_RUN_ISOLATED();
    QFETCH(bool, storeRepaired);
    if (!setUpStandardSiteServing({}))
        return;
    SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
    const QString target = item.installPaths.first();
    const QString place = target + QStringLiteral("/userSetup.mel");
    const QString journal = dataDir() + QLatin1Char('/') + item.name + QStringLiteral("/copy_journal");
    const QString settingPath = dataDir() + QStringLiteral("/local/setting.json");
    const QStringList treeBefore = treeFiles(target);
    const QByteArray users = "// the user's setup\n";
    // The records in the file against the disk: every listed file is there, and every file in
    // the folder is the application's, the user's or listed.
    auto recordsMatchDisk = [&]() {
        SettingConfig stored(settingPath);
        QVERIFY(stored.initConfig());
        QSet<QString> listed;
        for (const PluginSetupInfo &record : stored.getPluginSetupList()) {
            for (const QString &file : listedIn(fileListPath(record.cg_name))) {
                QVERIFY2(QFileInfo::exists(file), qPrintable(file));
                listed.insert(file);
            }
        }
        if (!stored.containsPlugin(item.name))
            QVERIFY(!QFileInfo::exists(fileListPath(item.name)));
        for (const QString &file : treeFiles(target)) {
            const QString path = target + QLatin1Char('/') + file;
            QVERIFY2(treeBefore.contains(file) || listed.contains(path) || (path == place && fileBytes(path) == users),
                     qPrintable(path));
        }
    };

    servePackageFiles(item, QStringLiteral("one"), packageFiles(QStringLiteral("one")));
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(runSetup({item}));
    QVERIFY(TestFiles::write(place, users));
    QVERIFY(TestFiles::write(KeptFiles::indexPath(dataDir()), "{\"kept_files\": ["));
    item.version = QStringLiteral("5.2");
    QMap<QString, QByteArray> two = packageFiles(QStringLiteral("two"));
    two.insert(QStringLiteral("userSetup.mel"), "// the plug-in's\n");
    servePackageFiles(item, QStringLiteral("two"), two);
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(runSetup({item}));
    QTRY_VERIFY(logs->contains(QStringLiteral("LOG_ERROR [SetupTask::nextStep] Maya 2018 is recorded, but the journal "
                                              "of its copy cannot be committed")));
    QVERIFY(QFileInfo::exists(journal));
    QCOMPARE(manager->getPluginSetupInfo(item.name).version, item.version);
    QCOMPARE(fileBytes(place), QByteArray("// the plug-in's\n"));
    recordsMatchDisk();
    QVERIFY(!QTest::currentTestFailed());

    if (storeRepaired)
        QVERIFY(QFile::remove(KeptFiles::indexPath(dataDir())));
    runUninstall({item.name});
    QVERIFY(!QTest::currentTestFailed());
    if (storeRepaired) {
        // Committed as recorded, then uninstalled: the user's file is back.
        QVERIFY(shownTexts().contains(QStringLiteral("Maya 2018 uninstall finished!!")));
        QVERIFY(!manager->getPluginSetupInfo(item.name).is_installed);
        QCOMPARE(fileBytes(place), users);
    } else {
        QVERIFY(shownTexts().contains(QStringLiteral("Maya 2018 uninstall failed!!")));
        QTRY_VERIFY(logs->contains(QStringLiteral("LOG_ERROR [UninstallTask::doUninstallPlugins] Maya 2018 is kept, "
                                                  "nothing of it is deleted: the journal %1 of an earlier copy cannot "
                                                  "be settled")
                                       .arg(journal)));
        QCOMPARE(manager->getPluginSetupInfo(item.name).version, item.version);
        QCOMPARE(fileBytes(place), QByteArray("// the plug-in's\n"));
    }
    recordsMatchDisk();
    QVERIFY(!QTest::currentTestFailed());

    // The next start.
    SettingConfig::destroyInstance();
    QCOMPARE(RunLock::acquire(), RunLock::Taken);
    RunLock::recoverCopies();
    RunLock::release();
    recordsMatchDisk();
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(QFileInfo::exists(journal), !storeRepaired);
    QCOMPARE(fileBytes(place), storeRepaired ? users : QByteArray("// the plug-in's\n"));
    if (storeRepaired) {
        QStringList expected = treeBefore;
        expected << QStringLiteral("userSetup.mel");
        expected.sort();
        QCOMPARE(treeFiles(target), expected);
    }
}

void SetupFlowTest::userFileInASharedFolder_data()
{
    QTest::addColumn<QStringList>("runs");      // uninstall runs, each "A" or "A+B"
    QTest::addColumn<bool>("userDeletes");      // the user deletes the installed file first

    const QString first = QStringLiteral("Maya 2018");
    const QString second = QStringLiteral("Maya 2019");
    QTest::newRow("the keeping item first, file deleted") << QStringList{first, second} << true;
    QTest::newRow("the keeping item first") << QStringList{first, second} << false;
    QTest::newRow("the other item first, file deleted") << QStringList{second, first} << true;
    QTest::newRow("both in one run, file deleted") << QStringList{first + QLatin1Char('+') + second} << true;
}

// Two versions share one folder where the user has a file of the name their packages write:
// the user's file comes back only once no record names its place, and then as it was.
void SetupFlowTest::userFileInASharedFolder()
{
    AW_RUN_ISOLATED();
    QFETCH(QStringList, runs);
    QFETCH(bool, userDeletes);

    setUpSharedFolderSite();
    if (QTest::currentTestFailed())
        return;

    const QStringList names{QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")};
    QList<SetupItem> items;
    for (const QString &name : names) {
        items << pluginItem(name);
        const QByteArray year = name.right(4).toUtf8();
        servePackageFiles(items.last(), name,
                          {{QStringLiteral("tolvenar.json"), "{\"from\": " + year + "}\n"},
                           {QStringLiteral("kg_%1.txt").arg(name.right(4)), year}});
    }
    QVERIFY(!QTest::currentTestFailed());
    const QString shared = items.at(0).installPaths.first();
    const QString place = shared + QStringLiteral("/tolvenar.json");
    const QByteArray users = "{\"the user's\": true}\n";
    QVERIFY(TestFiles::write(place, users));
    const QStringList treeBefore = treeFiles(shared);

    QVERIFY(runSetup(items));
    QCOMPARE(manager->getSetupConfig().first.size(), 2);
    QVERIFY(fileBytes(place) != users);
    if (userDeletes)
        QVERIFY(QFile::remove(place));

    QStringList left = names;
    for (int run = 0; run < runs.size(); ++run) {
        const QStringList removed = runs.at(run).split(QLatin1Char('+'));
        runUninstall(removed);
        QVERIFY(!QTest::currentTestFailed());
        for (const QString &name : removed) {
            QVERIFY2(shownTexts().contains(name + QStringLiteral(" uninstall finished!!")), qPrintable(name));
            left.removeAll(name);
        }
        // The records against the folder: what a record lists is there.
        for (const QString &name : qAsConst(left)) {
            for (const QString &file : listedIn(fileListPath(name)))
                QVERIFY2(QFileInfo::exists(file) || (file == place && userDeletes), qPrintable(file));
        }
        if (!left.isEmpty()) {
            // A record still names the place: the user's file stays kept.
            QVERIFY(fileBytes(place) != users);
            QCOMPARE(QFileInfo::exists(place), !userDeletes);
            QVERIFY(QFileInfo::exists(KeptFiles::indexPath(dataDir())));
        }
    }
    QCOMPARE(manager->getSetupConfig().first.size(), 0);
    QCOMPARE(fileBytes(place), users);
    QCOMPARE(treeFiles(shared), treeBefore);
    QVERIFY(!QFileInfo::exists(KeptFiles::indexPath(dataDir())));
}

namespace {

// A file system of its own at `path`, in this process's own mount namespace; gone with it.
class SmallFileSystem
{
public:
    SmallFileSystem(const QString &path, const char *size)
    {
        m_path = QFile::encodeName(path);
        const QByteArray options = QByteArray("size=") + size;
        m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", 0, options.constData()) == 0;
        if (!m_mounted)
            m_error = errno;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    int error() const { return m_error; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    int m_error = 0;
};

} // namespace

// A temporary folder too small for one package: that item fails, and its unpacked files go as
// it fails, so the small item after it still installs.
void SetupFlowTest::fullTemporaryFolderFailsOnlyTheBigItem()
{
    if (::geteuid() != 0 && !IsolatedRun::isChild())
        QSKIP("a file system of its own needs root");
    AW_RUN_ISOLATED();
    // Before any thread starts: a private mount namespace, whose mounts no other process sees.
    QVERIFY2(::unshare(CLONE_NEWNS) == 0, std::strerror(errno));
    QVERIFY2(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, std::strerror(errno));
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2019")}))
        return;
    const SetupItem big = pluginItem(QStringLiteral("Maya 2018"));
    const SetupItem small = pluginItem(QStringLiteral("Maya 2019"));
    // 1.2 MB in pages of their own, for a folder of 1 MB: unpacking fills it to the last page.
    QMap<QString, QByteArray> bigFiles;
    for (int i = 0; i < 300; ++i)
        bigFiles.insert(QStringLiteral("data/part%1.bin").arg(i, 3, 10, QLatin1Char('0')), TestFiles::noise(4096, quint32(i)));
    servePackageFiles(big, QStringLiteral("big"), bigFiles);
    QVERIFY(!QTest::currentTestFailed());
    const QString temporary = sandbox->path(QStringLiteral("tmp"));
    SmallFileSystem smallTemporary(temporary, "1m");
    QVERIFY2(smallTemporary.mounted(), std::strerror(smallTemporary.error()));

    runSetupUntilText({big, small}, QStringLiteral("Maya 2019 setup finished!!"));
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(shownTexts().contains(QStringLiteral("Maya 2018 setup failed!!")));
    QCOMPARE(shownTexts().count(QStringLiteral("Extract file task failed!")), 3);
    QVERIFY(!SettingConfig::instance()->containsPlugin(big.name));
    QVERIFY(manager->getPluginSetupInfo(small.name).is_installed);
    QCOMPARE(installedPackageFiles(small), packageFiles(small.name));
    QCOMPARE(treeFiles(big.installPaths.first()), QStringList{QStringLiteral("maya.bin")});
    // Nothing unpacked is left.
    QCOMPARE(treeFiles(temporary), QStringList());
}

// Five site versions of the plug-in, each a package of its own name, installed run after run
// into Maya 2018 and 2019 (the client with the first), then everything uninstalled: after each
// run an item folder holds the package its record was installed from and no other, after the
// uninstall none; the folders' other entries are the copy's business.
void SetupFlowTest::siteVersionsKeepOnePackage()
{
    AW_RUN_ISOLATED();
    setUpStandardSite();
    if (QTest::currentTestFailed())
        return;
    const SetupItem client = clientItem();
    server->setRoute(routeOf(client.downloadUrl), HttpCannedResponse::ok(StandInInstaller::script(installer)));
    const QStringList labels{QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")};
    const QString clientPackage = QFileInfo(client.downloadPath).fileName();

    for (const QString &version : {"2.4.1", "2.4.2", "2.4.3", "2.4.4", "2.4.5"}) {
        QList<SetupItem> items;
        for (const QString &label : labels) {
            SetupItem item = pluginItem(label);
            const QString file = QStringLiteral("kg_maya%1-%2.7z").arg(label.mid(5), version);
            item.version = version;
            item.downloadUrl = downloadUrl(QStringLiteral("plugins/maya/") + file);
            item.downloadPath = dataSubDir(label) + QLatin1Char('/') + file;
            servePackageFiles(item, label + version, packageFiles(label + version));
            items.append(item);
        }
        if (items.first().version == QLatin1String("2.4.1"))
            items.append(client);
        QVERIFY2(runSetup(items), qPrintable(version));
        for (const SetupItem &item : qAsConst(items)) {
            if (item.type != 0)
                continue;
            QCOMPARE(manager->getPluginSetupInfo(item.name).version, version);
            QCOMPARE(packagesIn(dataSubDir(item.name)),
                     (QStringList{QStringLiteral("downloaded_packages"), QFileInfo(item.downloadPath).fileName()}));
        }
        QCOMPARE(packagesIn(dataSubDir(client.name)), (QStringList{QStringLiteral("downloaded_packages"), clientPackage}));
    }

    runUninstall(labels);
    QVERIFY(manager->getInstalledPluginMap().isEmpty());
    const ClientSetupInfo cs = manager->getClientSetupInfo();
    UninstallItem clientRemoval;
    clientRemoval.type = 1;
    clientRemoval.cgType = QStringLiteral("Client");
    clientRemoval.name = cs.soft_name;
    clientRemoval.uninstPath = cs.uninst_path;
    QSignalSpy uninstalled(manager, &PluginAndClientMananger::uninstallTaskFinished);
    QVERIFY(manager->startUninstall({clientRemoval}));
    manager->startNextUninstallTask();
    QTRY_VERIFY_WITH_TIMEOUT(shownTexts().contains(kClientName + QStringLiteral(" uninstall finished!!")), 30000);
    QVERIFY(!manager->hasInstalled());
    for (const QString &name : labels + QStringList{client.name})
        QCOMPARE(packagesIn(dataSubDir(name)), QStringList());
}

// An item that fails leaves no package of its own behind; an item installed before keeps the
// package of its record when a reinstall fails before its old files went.
void SetupFlowTest::failedItemLeavesNoPackage_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("installedBefore");
    for (const bool before : {false, true}) {
        const char *const over = before ? ", over an installed version" : "";
        QTest::addRow("package cut short%s", over) << "cut" << before;
        QTest::addRow("HTML error page as the package%s", over) << "html" << before;
        QTest::addRow("error status%s", over) << "404" << before;
    }
}

void SetupFlowTest::failedItemLeavesNoPackage()
{
    QFETCH(QString, answer);
    QFETCH(bool, installedBefore);
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem old = pluginItem(QStringLiteral("Maya 2018"));
    if (installedBefore)
        QVERIFY(runSetup({old}));

    SetupItem item = old;
    item.version = QStringLiteral("5.2");
    item.downloadUrl = downloadUrl(QStringLiteral("plugins/maya/kg_maya2018-5.2.7z"));
    item.downloadPath = dataSubDir(item.name) + QStringLiteral("/kg_maya2018-5.2.7z");
    const QByteArray page = "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1></body></html>\n";
    HttpCannedResponse response = HttpCannedResponse::ok(page, "text/html");
    if (answer == QLatin1String("cut")) {
        response = HttpCannedResponse::ok(fileBytes(sandbox->path(QStringLiteral("packages/Maya 2018.7z"))));
        response.cutAfter = response.body.size() / 2;
    } else if (answer == QLatin1String("404")) {
        response = HttpCannedResponse::withStatus(404, QByteArray(), page);
    }
    server->setRoute(routeOf(item.downloadUrl), response);

    QVERIFY(!runSetupUntilText({item}, QStringLiteral("Maya 2018 setup failed!!")));
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(requestsFor(item.downloadUrl) >= 1);
    const QStringList kept = installedBefore ? QStringList{QStringLiteral("downloaded_packages"), QFileInfo(old.downloadPath).fileName()}
                                             : QStringList();
    QCOMPARE(packagesIn(dataSubDir(item.name)), kept);
    QCOMPARE(manager->getPluginSetupInfo(item.name).version, installedBefore ? kPluginVersion : QString());
}

// A reinstall of a newer version killed once its record is written, before its package list
// says which package the record was installed from (held at the commit of its copy): the next
// start keeps the package the record names, and only that one.
void SetupFlowTest::killedBetweenRecordAndPackageList()
{
    const QByteArray killedSetup = qgetenv("AW_KILLED_SETUP_HOST");
    if (IsolatedRun::isChild() && !killedSetup.isEmpty()) {
        // The run that is killed: a start of its own, then the reinstall.
        hostUrl = QString::fromUtf8(killedSetup);
        ProgressManager::instance()->start();
        startProgram();
        if (QTest::currentTestFailed())
            return;
        SetupItem item = pluginItem(QStringLiteral("Maya 2018"));
        item.version = QStringLiteral("5.2");
        item.downloadUrl = downloadUrl(QStringLiteral("plugins/maya/kg_maya2018-5.2.7z"));
        item.downloadPath = dataSubDir(item.name) + QStringLiteral("/kg_maya2018-5.2.7z");
        runSetup({item});
        return;
    }
    AW_RUN_ISOLATED();
    if (!setUpStandardSiteServing({QStringLiteral("Maya 2018")}))
        return;
    const SetupItem old = pluginItem(QStringLiteral("Maya 2018"));
    QVERIFY(runSetup({old}));
    QCOMPARE(manager->getPluginSetupInfo(old.name).version, kPluginVersion);
    SetupItem item = old;
    item.version = QStringLiteral("5.2");
    item.downloadUrl = downloadUrl(QStringLiteral("plugins/maya/kg_maya2018-5.2.7z"));
    servePackageFiles(item, QStringLiteral("5.2"), packageFiles(QStringLiteral("5.2")));
    QVERIFY(!QTest::currentTestFailed());

    const QString gate = sandbox->path(QStringLiteral("gate"));
    QVERIFY(QDir().mkpath(gate));
    HeldOpen hold(gate, QLatin1Char('/') + item.name + QStringLiteral("/copy_journal"));
    QProcess child;
    QProcessEnvironment env = hold.environment();
    env.insert(QStringLiteral("AW_KILLED_SETUP_HOST"), hostUrl);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("-class"), QStringLiteral("SetupFlowTest"), QStringLiteral("killedBetweenRecordAndPackageList")});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(hold.isHeld() || child.state() == QProcess::NotRunning, 60000);
    QVERIFY2(hold.isHeld(), child.readAll().constData());
    {
        SettingConfig stored;
        QVERIFY(stored.initConfig());
        QCOMPARE(stored.getPluginSetupList().value(0).version, item.version);
    }
    child.kill();
    QVERIFY(child.waitForFinished(10000));

    // The next start.
    QCOMPARE(RunLock::acquire(), RunLock::Taken);
    RunLock::sweepUnpackRoot();
    RunLock::recoverCopies();
    RunLock::settlePackages();
    RunLock::release();
    QCOMPARE(packagesIn(dataSubDir(item.name)),
             (QStringList{QStringLiteral("downloaded_packages"), QStringLiteral("kg_maya2018-5.2.7z")}));
    QCOMPARE(installedPackageFiles(item), packageFiles(QStringLiteral("5.2")));
    SettingConfig stored;
    QVERIFY(stored.initConfig());
    QCOMPARE(stored.getPluginSetupList().value(0).version, item.version);
}

AW_TEST_CLASS(SetupFlowTest)
#include "setupflowtest.moc"
