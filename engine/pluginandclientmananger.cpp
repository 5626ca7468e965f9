/*
 * Runs the scan, setup and uninstall work and answers questions about what is installed, from a
 * single shared object. startScanTasks() puts one scan per type on the thread pool, and
 * onScanLocalSoftFinished() gathers the results in the map that getLocalSoftInfo(), knownFolders()
 * and itemName() read. Setup and uninstall tasks are first queued by startSetup() or
 * startUninstall() and started by the startNext methods; a finished task then starts the next one
 * and, on success, moves the shared progress on. Configuration and install records come from
 * WSConfig and SettingConfig.
 */
#include "engine/pluginandclientmananger.h"

#include "engine/ownedpath.h"
#include "engine/paths.h"
#include "engine/scanlocalinstalledsoft.h"
#include "engine/setuptask.h"
#include "engine/uninstalltask.h"
#include "engine/wsconfig.h"
#include "progress/progressmanager.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QProcess>
#include <QThreadPool>

#include <algorithm>

namespace {

// The configuration holds its flags as text, compared exactly: "True" or "1" counts as off.
const char *const kTrue = "true";

} // namespace

PluginAndClientMananger *PluginAndClientMananger::instance()
{
    // Built on the first call. The object belongs to the thread that makes that call, and signals
    // queued from pool threads are delivered there.
    static PluginAndClientMananger manager;
    return &manager;
}

PluginAndClientMananger::PluginAndClientMananger(QObject *parent) : QObject(parent) {}

// Runs at process exit, after the event loop and possibly the thread pool are gone: the tasks
// are left to the end of the process.
PluginAndClientMananger::~PluginAndClientMananger() = default;

bool PluginAndClientMananger::initLocalSetting()
{
    return SettingConfig::instance()->initConfig();
}

void PluginAndClientMananger::scanLocalSoft()
{
    startScanTasks();
}

// A repeated call adds only types not yet in scanTasks; results already reported stay. If all
// types have reported by then, scanLocalSoftFinished is emitted again at the end.
void PluginAndClientMananger::startScanTasks()
{
    const QList<PluginInfo> plugins = WSConfig::instance()->getPluginList();
    for (const PluginInfo &plugin : plugins) {
        if (plugin.enable != QLatin1String(kTrue))
            continue;
        // One scan per CG application type: the first enabled plug-in of a type is the one the
        // lookups by type find, so its versions are the ones scanned.
        if (scanTasks.contains(plugin.type)) {
            LOGBOOK_INFO("[PluginAndClientMananger::startScanTasks] type %d already scanned, %s skipped",
                         plugin.type, plugin.name.toLocal8Bit().constData());
            continue;
        }

        QList<InstalledSoftInfo> rules;
        for (const CgVersionInfo &version : plugin.versions) {
            if (version.enable != QLatin1String(kTrue))
                continue;
            InstalledSoftInfo rule;
            rule.type = plugin.type;
            rule.id = version.id.toInt(nullptr, 10);
            rule.cg_version = version.cg_version;
            rule.env_path = version.env_path;
            rule.install_dir = version.install_dir;
            rule.key_file = version.key_file;
            rule.search_key_word = version.search_key_word;
            rule.script_in_public_path = version.script_in_public_path;
            rule.reg_path = version.reg_path;
            rule.reg_key = version.reg_key;
            rules.append(rule);
        }

        auto *task = new ScanLocalInstalledSoft(plugin.type, rules);
        connect(task, &ScanLocalInstalledSoft::scanFinished, this,
                &PluginAndClientMananger::onScanLocalSoftFinished);
        // Must come before start(): the pool would otherwise delete the task after its run, while
        // scanTasks still points to it and onScanLocalSoftFinished() still reads its results.
        task->setAutoDelete(false);
        scanTasks.insert(plugin.type, task);
        QThreadPool::globalInstance()->start(task);
    }
    // Nothing left to wait for (no enabled plug-in, or every type already reported).
    if (localSoftMap.size() == scanTasks.size())
        emit scanLocalSoftFinished();
}

void PluginAndClientMananger::onScanLocalSoftFinished(int cgid)
{
    ScanLocalInstalledSoft *task = scanTasks.value(cgid);
    if (!task)
        return;
    // Results are read only from the task that reported, and only once per type.
    if ((sender() && sender() != task) || localSoftMap.contains(cgid))
        return;
    // An empty result is inserted too, since the completion test counts types that reported, not
    // software found: with 3 tasks, the third insert makes 3 == 3.
    localSoftMap.insert(cgid, task->getResults());
    if (localSoftMap.size() == scanTasks.size())
        emit scanLocalSoftFinished();
}

bool PluginAndClientMananger::startSetup(const QList<SetupItem> &items)
{
    if (items.isEmpty())
        return false;
    if (!setupTasks.isEmpty()) {
        // The previous batch goes first, so the new tasks are numbered from 0 again. Pointers to
        // the old tasks are invalid from here on.
        qDeleteAll(setupTasks);
        setupTasks.clear();
    }
    for (const SetupItem &item : items)
        createSetupTask(item);
    return true;
}

bool PluginAndClientMananger::createSetupTask(const SetupItem &item)
{
    // The index passed on is the list size before the append, thus the task's place in setupTasks;
    // onSetupTaskFinished() uses it to find the task again.
    auto *task = new SetupTask(setupTasks.size(), item);
    connect(task, &SetupTask::setupFinished, this, &PluginAndClientMananger::onSetupTaskFinished);
    if (item.type == 0) {
        task->addStep(StepDownload);
        task->addStep(StepExtract);
        task->addStep(StepHandleFile);
    } else if (item.type == 1) {
        task->addStep(StepDownload);
        task->addStep(StepClientInstall);
    }
    setupTasks.append(task);
    return true;
}

// Adds to the tasks of earlier calls instead of replacing them: after a batch of 3, the next two
// tasks get indexes 3 and 4, and uninstallStepCount() becomes 5.
bool PluginAndClientMananger::startUninstall(const QList<UninstallItem> &items)
{
    if (items.isEmpty())
        return false;
    for (const UninstallItem &item : items)
        createUninstallTask(item);
    return true;
}

bool PluginAndClientMananger::createUninstallTask(const UninstallItem &item)
{
    auto *task = new UninstallTask(uninstallTasks.size(), item);
    connect(task, &UninstallTask::uninstallFinished, this, &PluginAndClientMananger::onUninstallTaskFinished);
    uninstallTasks.append(task);
    return true;
}

// Starts at most one task, the first in list order that has not been started; with none left it
// does nothing.
void PluginAndClientMananger::startNextSetupTask()
{
    for (SetupTask *task : qAsConst(setupTasks)) {
        if (!task->isStarted()) {
            task->startTask();
            return;
        }
    }
}

void PluginAndClientMananger::startNextUninstallTask()
{
    for (UninstallTask *task : qAsConst(uninstallTasks)) {
        if (!task->isStarted()) {
            task->startTask();
            return;
        }
    }
}

// Steps, not tasks, are the unit of setup progress: two items of type 0 and one of type 1 are
// given 3 + 3 + 2 = 8.
int PluginAndClientMananger::setupStepCount() const
{
    int count = 0;
    for (const SetupTask *task : setupTasks)
        count += task->stepCount();
    return count;
}

int PluginAndClientMananger::uninstallStepCount() const
{
    return uninstallTasks.size();
}

void PluginAndClientMananger::onSetupTaskFinished(int index, int state)
{
    // Comes before the state is looked at, so a failed task does not hold up the ones behind it.
    startNextSetupTask();

    ProgressManager *progress = ProgressManager::instance();
    // An index outside the list would break at(); such a report is still logged, with an empty
    // name, but moves no progress.
    const bool known = index >= 0 && index < setupTasks.size();
    const QString name = known ? setupTasks.at(index)->taskName() : QString();
    QString text;
    if (state == 0) {
        if (known)
            progress->setProgress(progress->currentProgress() + setupTasks.at(index)->stepCount(),
                                  setupStepCount());
        text = tr("%1 setup finished!!").arg(name);
    } else {
        text = tr("%1 setup failed!!").arg(name);
    }
    show(text);
    LOGBOOK_INFO("[PluginAndClientMananger::onSetupTaskFinished] %s", text.toLocal8Bit().constData());

    if (progress->currentProgress() == setupStepCount()) {
        const QString done = tr("All setup task are finished!!!");
        show(done);
        LOGBOOK_INFO("[PluginAndClientMananger::onSetupTaskFinished] %s", done.toLocal8Bit().constData());
        emit setupTaskFinished();
    }
}

void PluginAndClientMananger::onUninstallTaskFinished(int index, int state)
{
    startNextUninstallTask();

    ProgressManager *progress = ProgressManager::instance();
    const bool known = index >= 0 && index < uninstallTasks.size();
    const QString name = known ? uninstallTasks.at(index)->taskName() : QString();
    QString text;
    if (state == 0) {
        if (known)
            progress->setProgress(progress->currentProgress() + 1, uninstallStepCount());
        text = tr("%1 uninstall finished!!").arg(name);
    } else {
        text = tr("%1 uninstall failed!!").arg(name);
    }
    show(text);
    LOGBOOK_INFO("[PluginAndClientMananger::onUninstallTaskFinished] %s", text.toLocal8Bit().constData());

    if (progress->currentProgress() == uninstallStepCount()) {
        const QString done = tr("All uninstall tasks are finished!!");
        show(done);
        LOGBOOK_INFO("[PluginAndClientMananger::onUninstallTaskFinished] %s!", done.toLocal8Bit().constData());
        emit uninstallTaskFinished();
    }
}

// Every task is told to stop, the ones not started included. The tasks stay in the list until the
// next startSetup() deletes them.
void PluginAndClientMananger::stopSetupTask()
{
    LOGBOOK_INFO("[PluginAndClientMananger::stopSetupTask] Stop setup task");
    show(QStringLiteral("Stop setup task"));
    for (SetupTask *task : qAsConst(setupTasks))
        task->stopTask();
}

void PluginAndClientMananger::stopUninstallTask()
{
    LOGBOOK_INFO("[PluginAndClientMananger::stopSetupTask] Stop uninstall task");
    show(QStringLiteral("Stop uninstall task"));
    for (UninstallTask *task : qAsConst(uninstallTasks))
        task->stopTask();
}

void PluginAndClientMananger::setClientExePath(const QString &path)
{
    clientExePath = path;
}

void PluginAndClientMananger::startClient()
{
    if (clientExePath.isEmpty())
        return;
    // Detached and on none of this program's streams: the client lives on after the program
    // has ended, whatever reads the program's output (a closed pipe would end it at its first
    // write). Its output was never read.
    QProcess process;
    // Set as the program itself and not as a command line, so a path with spaces needs no quoting.
    process.setProgram(clientExePath);
    process.setArguments({});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached();
}

QMap<int, QList<InstalledSoftInfo>> PluginAndClientMananger::getLocalSoftMap() const
{
    return localSoftMap;
}

// The first entry with exactly this version text wins. A type that has not reported yet gives the
// same default-constructed result as an unknown version.
InstalledSoftInfo PluginAndClientMananger::getLocalSoftInfo(int type, const QString &cgVersion) const
{
    const QList<InstalledSoftInfo> list = localSoftMap.value(type);
    for (const InstalledSoftInfo &info : list) {
        if (info.cg_version == cgVersion)
            return info;
    }
    return InstalledSoftInfo();
}

CgVersionInfo PluginAndClientMananger::getCgVersionInfo(int type, const QString &cgVersion) const
{
    return WSConfig::instance()->getCgVersionInfo(type, cgVersion);
}

PluginInfo PluginAndClientMananger::getPluginInfo(int type) const
{
    return WSConfig::instance()->getPluginInfo(type);
}

ClientInfo PluginAndClientMananger::getClientInfo() const
{
    return WSConfig::instance()->getClientInfo();
}

bool PluginAndClientMananger::hasInstalledClient() const
{
    const ClientSetupInfo client = getClientSetupInfo();
    // The empty test is needed: QDir takes an empty path as the current folder, which exists.
    return client.is_installed && !client.uninst_path.isEmpty() && QDir(client.uninst_path).exists();
}

ClientSetupInfo PluginAndClientMananger::getClientSetupInfo() const
{
    return SettingConfig::instance()->getClientSetup();
}

QPair<QList<PluginSetupInfo>, ClientSetupInfo> PluginAndClientMananger::getSetupConfig() const
{
    return SettingConfig::instance()->getSetupConfig();
}

// Joins the folders of recorded installs with those the scans found; until a type has reported,
// its scanned folders are not among them.
QStringList PluginAndClientMananger::knownFolders() const
{
    QStringList folders;
    if (const SettingConfig *config = SettingConfig::instance()) {
        const QList<PluginSetupInfo> records = config->getPluginSetupList();
        for (const PluginSetupInfo &record : records)
            folders += record.install_path;
    }
    for (const QList<InstalledSoftInfo> &found : localSoftMap) {
        for (const InstalledSoftInfo &info : found)
            folders += info.installPaths;
    }
    return placePaths(folders);
}

PluginSetupInfo PluginAndClientMananger::getPluginSetupInfo(const QString &name) const
{
    const QList<PluginSetupInfo> list = SettingConfig::instance()->getPluginSetupList();
    // Read from the end: of several records with one name, the last in the list counts.
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        if (it->cg_name == name)
            return *it;
    }
    return PluginSetupInfo();
}

QMap<QString, QList<PluginSetupInfo>> PluginAndClientMananger::getInstalledPluginMap() const
{
    QMap<QString, QList<PluginSetupInfo>> grouped;
    const QList<PluginSetupInfo> list = getSetupConfig().first;
    for (const PluginSetupInfo &info : list)
        grouped[info.cg_type].append(info);
    for (auto it = grouped.begin(); it != grouped.end(); ++it)
        it.value() = sortByCgName(it.value());
    return grouped;
}

// Picks the name to install under: the plain label, or the label with the plug-in's name when the
// label alone would clash. For label "2020" and plug-in "Alpha" the other form is "2020 (Alpha)".
// Existing records are asked before scan results, so an installed item keeps its name when another
// type with the same version text turns up later.
QString PluginAndClientMananger::itemName(int type, const QString &label) const
{
    const QString plugin = getPluginInfo(type).name;
    const QString qualified = QStringLiteral("%1 (%2)").arg(label, plugin);
    const QList<PluginSetupInfo> records = SettingConfig::instance()->getPluginSetupList();
    for (const PluginSetupInfo &record : records) {
        if (record.cg_name == qualified && record.cg_type == plugin)
            return qualified;
    }
    // Installing over another plug-in's record would take over its file list and record.
    bool recordedPlain = false;
    // The loop runs on after a match of its own: a later record of another plug-in under the same
    // label still forces the qualified name.
    for (const PluginSetupInfo &record : records) {
        if (record.cg_name != label)
            continue;
        if (record.cg_type != plugin)
            return qualified;
        recordedPlain = true;
    }
    // This plug-in already installed under the label: it keeps its record and file list.
    if (recordedPlain)
        return label;
    for (auto it = localSoftMap.cbegin(); it != localSoftMap.cend(); ++it) {
        if (it.key() == type)
            continue;
        for (const InstalledSoftInfo &info : it.value()) {
            if (info.cg_version == label)
                return qualified;
        }
    }
    return label;
}

bool PluginAndClientMananger::hasInstalled() const
{
    return SettingConfig::instance()->hasInstalled();
}

bool PluginAndClientMananger::needUpdate() const
{
    const InstallerUpdateInfo update = WSConfig::instance()->getInstallerUpdateInfo();
    return update.enable == QLatin1String(kTrue) && !update.version.isEmpty()
           && compareVersion(QStringLiteral(AW_VERSION), update.version) < 0;
}

// Reads the force flag alone, without regard to enable or version; whether there is an update at
// all is for needUpdate() to say.
bool PluginAndClientMananger::isForceUpdate() const
{
    return WSConfig::instance()->getInstallerUpdateInfo().force == QLatin1String(kTrue);
}

// Plain text order, so "10" comes before "9". The sort is stable: records with equal names keep
// their stored order.
QList<PluginSetupInfo> PluginAndClientMananger::sortByCgName(const QList<PluginSetupInfo> &list)
{
    QList<PluginSetupInfo> sorted = list;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const PluginSetupInfo &a, const PluginSetupInfo &b) { return a.cg_name < b.cg_name; });
    return sorted;
}

void PluginAndClientMananger::show(const QString &text) const
{
    ProgressManager::instance()->appendLog(text);
}
