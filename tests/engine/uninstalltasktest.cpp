// The uninstall task on its own, outside the task manager: a recorded plug-in whose listed files
// lie in its install folder, or a recorded client with a stand-in uninstaller; every folder in a
// sandbox. Each row runs in a child process of its own (fresh settings and progress singletons).

#include "engine/childprocesswait.h"
#include "engine/keptfiles.h"
#include "engine/paths.h"
#include "engine/runlock.h"
#include "engine/settingconfig.h"
#include "engine/setupinfo.h"
#include "engine/uninstallitem.h"
#include "engine/uninstalltask.h"
#include "progress/progressmanager.h"
#include "tests/engine/applicationscan.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/messagecapture.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace {

const QString kPlugin = QStringLiteral("Maya 2018");
const QString kClient = QStringLiteral("KGClient");
const char *const kShownPrefix = "ProgressManager::onUpdateLog => log : ";

// The texts that reached the progress view.
QStringList shown(const MessageCapture &capture)
{
    QStringList texts;
    for (const QString &message : capture.messages()) {
        if (message.startsWith(QLatin1String(kShownPrefix)))
            texts << message.mid(int(qstrlen(kShownPrefix)));
    }
    return texts;
}

// A record of a plug-in installed into `folders`, its list where the program keeps it.
PluginSetupInfo pluginRecord(const QString &name, const QString &cgType, const QString &version,
                             const QStringList &folders)
{
    PluginSetupInfo plugin;
    plugin.is_installed = true;
    plugin.version = version;
    plugin.cg_name = name;
    plugin.cg_type = cgType;
    plugin.file_list = fileListPath(name);
    plugin.install_path = folders;
    return plugin;
}

// The file's bytes; empty when it cannot be read.
QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps `bytes` as the user's file an install of `item` replaced at `place`, as the install's
// commit does; false when the store did not take it.
bool keepUsersFile(const QString &item, const QString &place, const QByteArray &bytes, const QStringList &folders)
{
    static int next = 0;
    const QString copy = QStringLiteral("%1/%2/copy_backups/%3").arg(dataDir(), item).arg(++next);
    QString error;
    if (!TestFiles::write(copy, bytes) || !KeptFiles::adopt(place, copy, folders, &error)) {
        qWarning() << error;
        return false;
    }
    return true;
}

// The removal of the plug-in item `name`, with its list where the program keeps it.
UninstallItem pluginRemoval(const QString &cgType, const QString &name, const QString &version)
{
    UninstallItem item;
    item.type = 0;
    item.cgType = cgType;
    item.name = name;
    item.version = version;
    item.fileList = fileListPath(name);
    return item;
}

// Runs an uninstall of `item` to its end: its result (0 done, 1 failed), -1 when it did not end.
int uninstallResult(const UninstallItem &item)
{
    UninstallTask task(0, item);
    QSignalSpy finished(&task, &UninstallTask::uninstallFinished);
    task.startTask();
    if (finished.count() == 0 && !finished.wait(30000))
        return -1;
    return finished.first().at(1).toInt();
}

} // namespace

class UninstallTaskTest : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void failedUninstallIsFinishedLater();
    void userFileThatCannotBePutBack_data();
    void userFileThatCannotBePutBack();
    void damagedKeptIndexFailsTheUninstall();
    void keptFileOfAnUninstalledItemComesBack_data();
    void keptFileOfAnUninstalledItemComesBack();
    void earlierVersionsKeptFileComesBack();

private:
    // A plug-in record with its files in two install folders, listed in its "file_list.json".
    QStringList recordPlugin(SandboxEnvironment &env);
    // A client record whose uninstaller exits with `exitCode` after `sleepSeconds`; it writes
    // "started" and, when it ends normally, removes the client program.
    QString recordClient(SandboxEnvironment &env, int exitCode, int sleepSeconds);
    // Takes the write right off the folders of the files, or gives it back.
    void lockFolders(const QStringList &files, bool locked);
};

void UninstallTaskTest::outcomes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("recordKept");
    QTest::addColumn<bool>("filesKept");

    QTest::newRow("plug-in removed") << 0 << "" << 0 << "Uninstall plugins finished!" << false << false;
    QTest::newRow("plug-in files cannot be deleted")
        << 0 << "locked folder" << 1 << "Uninstall plugins failed!" << true << true;
    QTest::newRow("plug-in file list missing")
        << 0 << "no file list" << 0 << "Uninstall plugins finished!" << false << true;
    QTest::newRow("client removed") << 1 << "" << 0 << "Uninstall client finished!" << false << false;
    QTest::newRow("client uninstaller fails")
        << 1 << "uninstaller fails" << 1 << "Uninstall client failed!" << true << true;
    QTest::newRow("client uninstall stopped") << 1 << "stop" << 1 << "Uninstall client failed!" << true << true;
    // The item is gone but its record cannot be dropped: the item fails.
    QTest::newRow("client record unreadable")
        << 1 << "record unreadable" << 1 << "Uninstall client finished!" << true << false;
    QTest::newRow("client record in a read-only folder")
        << 1 << "record folder read-only" << 1 << "Uninstall client finished!" << true << false;
    QTest::newRow("plug-in record in a read-only folder")
        << 0 << "record folder read-only" << 1 << "Uninstall plugins finished!" << true << false;
}

void UninstallTaskTest::outcomes()
{
    QFETCH(int, type);
    QFETCH(QString, condition);
    QFETCH(int, state);
    QFETCH(QString, text);
    QFETCH(bool, recordKept);
    QFETCH(bool, filesKept);
    const bool recordLocked = condition.startsWith(QLatin1String("record"));
    if (condition == QLatin1String("locked folder") || recordLocked)
        AW_RUN_UNPRIVILEGED(); // root deletes from and writes to read-only places
    AW_RUN_ISOLATED();

    SandboxEnvironment env;
    QVERIFY(env.isValid());
    MessageCapture capture;
    ProgressManager::instance()->start();

    UninstallItem item;
    item.type = type;
    QStringList files;
    if (type == 0) {
        files = recordPlugin(env);
        if (QTest::currentTestFailed())
            return;
        item.cgType = QStringLiteral("Maya");
        item.name = kPlugin;
        item.version = QStringLiteral("5.1");
        item.fileList = fileListPath(kPlugin);
        if (condition == QLatin1String("no file list"))
            QVERIFY(QFile::remove(fileListPath(kPlugin)));
        if (condition == QLatin1String("locked folder"))
            lockFolders(files, true);
    } else {
        const int exitCode = condition == QLatin1String("uninstaller fails") ? 1 : 0;
        // Stopped, the uninstaller must be killed: left alone it would end well after a while
        // (the wait for it is made long enough).
        const int sleepSeconds = condition == QLatin1String("stop") ? 15 : 0;
        setChildProcessWaitMs(600000);
        const QString folder = recordClient(env, exitCode, sleepSeconds);
        if (QTest::currentTestFailed())
            return;
        files << folder + QStringLiteral("/bin/kgclient");
        item.cgType = QStringLiteral("Client");
        item.name = kClient;
        item.version = QStringLiteral("3.2.1");
        item.installPath = folder;
        item.uninstPath = folder;
    }

    const QString setting = SettingConfig::instance()->filePath();
    const QString settingFolder = QFileInfo(setting).absolutePath();
    if (condition == QLatin1String("record unreadable"))
        QVERIFY(QFile::setPermissions(setting, QFileDevice::WriteOwner));
    if (condition == QLatin1String("record folder read-only"))
        QVERIFY(QFile::setPermissions(settingFolder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    LogLineCapture &log = LogLineCapture::instance();
    log.clear();

    UninstallTask task(0, item);
    QSignalSpy finished(&task, &UninstallTask::uninstallFinished);
    task.startTask();
    QVERIFY(task.isStarted());
    if (condition == QLatin1String("stop")) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(env.path("programs/started")), 20000);
        task.stopTask();
        QVERIFY(!task.isStarted());
    }
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QTest::qWait(100);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toInt(), 0);
    QCOMPARE(finished.first().at(1).toInt(), state);
    QTRY_VERIFY(shown(capture).contains(text));
    if (recordLocked) {
        const QString method =
            type == 0 ? QStringLiteral("onHandleFileFinished") : QStringLiteral("onUninstallClientFinished");
        QVERIFY(log.waitForLine(QStringLiteral(" LOG_ERROR [UninstallTask::%1] the record of %2 was not removed, "
                                               "updating %3 failed: Permission denied")
                                    .arg(method, item.name, setting)));
        QVERIFY(QFile::setPermissions(settingFolder,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY(QFile::setPermissions(setting, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }

    // What "setting.json" holds afterwards, read afresh.
    SettingConfig stored;
    QVERIFY(stored.initConfig());
    if (type == 0) {
        bool recorded = false;
        for (const PluginSetupInfo &plugin : stored.getPluginSetupList())
            recorded = recorded || plugin.cg_name == kPlugin;
        QCOMPARE(recorded, recordKept);
        // The other record is never touched.
        QCOMPARE(stored.getPluginSetupList().size(), recordKept ? 2 : 1);
        QCOMPARE(stored.getPluginSetupList().last().cg_name, QStringLiteral("Max 2020"));
    } else {
        QCOMPARE(stored.getClientSetup().soft_name == kClient, recordKept);
    }
    for (const QString &file : qAsConst(files))
        QVERIFY2(QFileInfo::exists(file) == filesKept, qPrintable(file));
    if (type == 0) {
        // A file beside the installed ones stays in every case.
        QVERIFY(QFileInfo::exists(env.path("apps/Maya2019/plug-ins/theirs.mll")));
        lockFolders(files, false);
    }
}

// A file that cannot be deleted keeps the record and the list, which then names only that
// file; once it can go, the next uninstall finishes the job.
void UninstallTaskTest::failedUninstallIsFinishedLater()
{
    AW_RUN_UNPRIVILEGED(); // root opens a read-only file for writing
    AW_RUN_ISOLATED();
    SandboxEnvironment env;
    QVERIFY(env.isValid());
    ProgressManager::instance()->start();
    const QStringList files = recordPlugin(env);
    if (QTest::currentTestFailed())
        return;
    const QString stuck = files.at(1);
    QVERIFY(QFile::setPermissions(stuck, QFileDevice::ReadOwner));
    // The install had replaced a file of the user's at the place of the first one.
    const QStringList folders{env.path("apps/Maya2018/plug-ins"), env.path("apps/Maya2019/plug-ins")};
    QVERIFY(keepUsersFile(kPlugin, files.at(0), "the user's own\n", folders));

    const UninstallItem item = pluginRemoval(QStringLiteral("Maya"), kPlugin, QStringLiteral("5.1"));
    auto uninstall = [&item]() {
        UninstallTask task(0, item);
        QSignalSpy finished(&task, &UninstallTask::uninstallFinished);
        task.startTask();
        if (finished.count() == 0 && !finished.wait(30000))
            return -1;
        QTest::qWait(100);
        return finished.count() == 1 ? finished.first().at(1).toInt() : -1;
    };
    auto recorded = []() {
        SettingConfig stored;
        QStringList names;
        if (stored.initConfig()) {
            for (const PluginSetupInfo &plugin : stored.getPluginSetupList())
                names << plugin.cg_name;
        }
        return names;
    };

    QCOMPARE(uninstall(), 1);
    for (const QString &file : files)
        QVERIFY2(QFileInfo::exists(file) == (file == stuck || file == files.at(0)), qPrintable(file));
    QJsonObject list;
    QVERIFY(readJson(fileListPath(kPlugin), list));
    QCOMPARE(list, (QJsonObject{{QStringLiteral("file_list"), QJsonArray{stuck}}}));
    QCOMPARE(recorded(), (QStringList{kPlugin, QStringLiteral("Max 2020")}));
    // The list no longer names the first file's place: the user's file there is back.
    QCOMPARE(bytesOf(files.at(0)), QByteArray("the user's own\n"));
    QVERIFY(!QFileInfo::exists(KeptFiles::indexPath(dataDir())));

    QVERIFY(QFile::setPermissions(stuck, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(uninstall(), 0);
    QVERIFY(!QFileInfo::exists(stuck));
    QVERIFY(!QFileInfo::exists(fileListPath(kPlugin)));
    QCOMPARE(recorded(), QStringList{QStringLiteral("Max 2020")});
    QVERIFY(QFileInfo::exists(env.path("apps/Maya2019/plug-ins/theirs.mll")));
    QCOMPARE(bytesOf(files.at(0)), QByteArray("the user's own\n"));
}

void UninstallTaskTest::userFileThatCannotBePutBack_data()
{
    QTest::addColumn<QString>("later"); // what finishes the job: "start" or "uninstall"
    QTest::newRow("the next start") << "start";
    QTest::newRow("a later uninstall") << "uninstall";
}

// A user's file that cannot be put back fails the item, the record goes and the kept copy
// stays; once the place can take it again, the next start or a later uninstall puts it back.
void UninstallTaskTest::userFileThatCannotBePutBack()
{
    QFETCH(QString, later);
    AW_RUN_ISOLATED();
    SandboxEnvironment env;
    QVERIFY(env.isValid());
    MessageCapture capture;
    ProgressManager::instance()->start();
    const QStringList files = recordPlugin(env);
    if (QTest::currentTestFailed())
        return;
    const QStringList folders{env.path("apps/Maya2018/plug-ins"), env.path("apps/Maya2019/plug-ins")};
    const QString place = env.path("apps/Maya2018/plug-ins/scripts/userSetup.mel");
    QVERIFY(keepUsersFile(kPlugin, place, "// the user's own\n", folders));
    // The place cannot take a file: the user's folder is a file now.
    const QString blocked = env.path("apps/Maya2018/plug-ins/scripts");
    QVERIFY(QDir(blocked).removeRecursively());
    QVERIFY(TestFiles::write(blocked, "in the way"));
    LogLineCapture &log = LogLineCapture::instance();
    log.clear();

    QCOMPARE(uninstallResult(pluginRemoval(QStringLiteral("Maya"), kPlugin, QStringLiteral("5.1"))), 1);
    QVERIFY(log.waitForLine(QStringLiteral("LOG_ERROR [UninstallTask::restoreKeptFiles] %1: these files of the user's "
                                           "could not be put back: %2")
                                .arg(kPlugin, place)));
    // The text reaches the progress view through the progress queue's thread.
    const auto told = [&] {
        for (const QString &text : shown(capture)) {
            if (text.contains(place))
                return true;
        }
        return false;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(told(), qPrintable(shown(capture).join(QLatin1Char('\n'))), 20000);
    QVERIFY(!SettingConfig::instance()->containsPlugin(kPlugin));
    for (const QString &file : files)
        QVERIFY2(!QFileInfo::exists(file) || file.startsWith(blocked), qPrintable(file));
    QVERIFY(QFileInfo::exists(KeptFiles::indexPath(dataDir())));

    QVERIFY(QFile::remove(blocked));
    // The application is still there: the program's scan finds its folder, and only there may the
    // kept file come back.
    QVERIFY(ApplicationScan::find(env.path("apps/Maya2018/plug-ins")));
    if (later == QLatin1String("start")) {
        SettingConfig::destroyInstance();
        QCOMPARE(RunLock::acquire(), RunLock::Taken);
        RunLock::recoverCopies();
        RunLock::release();
    } else {
        QCOMPARE(uninstallResult(pluginRemoval(QStringLiteral("Max"), QStringLiteral("Max 2020"), QStringLiteral("5.1"))), 0);
    }
    QCOMPARE(bytesOf(place), QByteArray("// the user's own\n"));
    QVERIFY(!QFileInfo::exists(KeptFiles::indexPath(dataDir())));
}

void UninstallTaskTest::keptFileOfAnUninstalledItemComesBack_data()
{
    QTest::addColumn<QString>("third");     // a third record naming the shared file: "", "file there", "file gone"
    QTest::addColumn<bool>("userFileBack"); // the user's file is in its place afterwards

    QTest::newRow("last record gone") << QString() << true;
    QTest::newRow("a third record keeps the file") << "file there" << false;
    QTest::newRow("a third record names the empty place") << "file gone" << false;
}

// Houdini 19.5 kept a user's file that its install replaced in a shared folder; when 19.5 was
// uninstalled, 20.0 still named the place, so the kept copy stayed. Once the last record naming
// the place is uninstalled, the user's file comes back; never while a record names the place.
void UninstallTaskTest::keptFileOfAnUninstalledItemComesBack()
{
    QFETCH(QString, third);
    QFETCH(bool, userFileBack);
    AW_RUN_ISOLATED();
    SandboxEnvironment env;
    QVERIFY(env.isValid());
    ProgressManager::instance()->start();

    const QString shared = env.path("apps/houdini/scripts");
    const QString place = shared + QStringLiteral("/123.py");
    QVERIFY(TestFiles::write(place, "installed\n"));
    // Kept by 19.5's install, for a place in its folder.
    const QString kept = KeptFiles::storeFolder(dataDir()) + QStringLiteral("/1");
    QVERIFY(TestFiles::write(kept, "the user's own\n"));
    const QJsonObject keptEntry{{QStringLiteral("place"), place},
                                {QStringLiteral("copy"), QStringLiteral("1")},
                                {QStringLiteral("folders"), QJsonArray{shared}}};
    QVERIFY(writeJson(KeptFiles::indexPath(dataDir()), QJsonObject{{QStringLiteral("kept_files"), QJsonArray{keptEntry}}}));

    SettingConfig *config = SettingConfig::instance();
    QVERIFY(config->initConfig());
    QStringList names{QStringLiteral("Houdini 20.0")};
    if (!third.isEmpty())
        names << QStringLiteral("Houdini 21.0");
    for (const QString &name : qAsConst(names)) {
        QVERIFY(writeJson(fileListPath(name), QJsonObject{{QStringLiteral("file_list"), QJsonArray{place}}}));
        config->setPluginSetup(pluginRecord(name, QStringLiteral("Houdini"), QStringLiteral("1.3.1"), {shared}));
    }
    QVERIFY(config->writeSetupConfig());
    if (third == QLatin1String("file gone"))
        QVERIFY(QFile::remove(place));

    QCOMPARE(uninstallResult(pluginRemoval(QStringLiteral("Houdini"), names.first(), QStringLiteral("1.3.1"))), 0);

    QCOMPARE(bytesOf(place),
             userFileBack ? QByteArray("the user's own\n") : third == QLatin1String("file there") ? QByteArray("installed\n")
                                                                                                    : QByteArray());
    QCOMPARE(QFileInfo::exists(place), third != QLatin1String("file gone"));
    // A copy not put back stays kept and indexed for later.
    QCOMPARE(QFileInfo::exists(kept), !userFileBack);
    QCOMPARE(QFileInfo::exists(KeptFiles::indexPath(dataDir())), !userFileBack);
}

// A kept-files index with one stray comma: the uninstall fails naming it, and the index and the
// kept file stay as they are.
void UninstallTaskTest::damagedKeptIndexFailsTheUninstall()
{
    AW_RUN_ISOLATED();
    SandboxEnvironment env;
    QVERIFY(env.isValid());
    MessageCapture capture;
    ProgressManager::instance()->start();
    const QStringList files = recordPlugin(env);
    if (QTest::currentTestFailed())
        return;
    const QString place = env.path("apps/Maya2018/plug-ins/userSetup.mel");
    const QString copy = KeptFiles::storeFolder(dataDir()) + QStringLiteral("/1");
    QVERIFY(TestFiles::write(copy, "// the user's own\n"));
    const QByteArray index = "{\"kept_files\":[{\"place\":\"" + place.toUtf8() + "\",\"copy\":\"1\",\"folders\":[\""
        + env.path("apps/Maya2018/plug-ins").toUtf8() + "\"]},]}";
    QVERIFY(TestFiles::write(KeptFiles::indexPath(dataDir()), index));

    QCOMPARE(uninstallResult(pluginRemoval(QStringLiteral("Maya"), kPlugin, QStringLiteral("5.1"))), 1);
    const QString named = QDir::toNativeSeparators(KeptFiles::indexPath(dataDir()));
    const auto told = [&]() {
        for (const QString &text : shown(capture)) {
            if (text.contains(named))
                return true;
        }
        return false;
    };
    QTRY_VERIFY2(told(), qPrintable(shown(capture).join(QLatin1Char('\n'))));
    QCOMPARE(bytesOf(KeptFiles::indexPath(dataDir())), index);
    QCOMPARE(bytesOf(copy), QByteArray("// the user's own\n"));
    QVERIFY(!QFileInfo::exists(place));
}

// A data folder as an earlier version left it: the item recorded, and the user's file its
// install replaced kept in the item's own "copy_backups/", named by its "copy_backups.json".
// After the next start the uninstall of the item puts the user's file back, byte for byte, and
// leaves no copy behind.
void UninstallTaskTest::earlierVersionsKeptFileComesBack()
{
    AW_RUN_ISOLATED();
    SandboxEnvironment env;
    QVERIFY(env.isValid());
    ProgressManager::instance()->start();
    const QStringList files = recordPlugin(env);
    if (QTest::currentTestFailed())
        return;
    const QString place = files.at(0);
    const QByteArray users = "# the user's own kg_maya.py\n";
    const QString itemFolder = dataDir() + QLatin1Char('/') + kPlugin;
    const QString backup = itemFolder + QStringLiteral("/copy_backups/1");
    QVERIFY(TestFiles::write(backup, users));
    const QJsonObject entry{{QStringLiteral("path"), place}, {QStringLiteral("backup"), backup}};
    QVERIFY(writeJson(itemFolder + QStringLiteral("/copy_backups.json"),
                      QJsonObject{{QStringLiteral("kept_files"), QJsonArray{entry}}}));

    // The next start (the records it reads are those in memory here).
    QCOMPARE(RunLock::acquire(), RunLock::Taken);
    RunLock::recoverCopies();
    RunLock::release();
    QCOMPARE(bytesOf(place), QByteArray("installed kg_maya.py\n"));

    QCOMPARE(uninstallResult(pluginRemoval(QStringLiteral("Maya"), kPlugin, QStringLiteral("5.1"))), 0);
    for (const QString &file : files.mid(1))
        QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
    QCOMPARE(bytesOf(place), users);
    QVERIFY(!QFileInfo::exists(itemFolder + QStringLiteral("/copy_backups")));
    QVERIFY(!QFileInfo::exists(itemFolder + QStringLiteral("/copy_backups.json")));
    QVERIFY(!QFileInfo::exists(KeptFiles::indexPath(dataDir())));
}

void UninstallTaskTest::lockFolders(const QStringList &files, bool locked)
{
    for (const QString &file : files) {
        const QString folder = QFileInfo(file).absolutePath();
        const QFileDevice::Permissions rights = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
        QVERIFY(QFile::setPermissions(folder, locked ? rights : rights | QFileDevice::WriteOwner));
    }
}

QStringList UninstallTaskTest::recordPlugin(SandboxEnvironment &env)
{
    const QStringList folders{env.path("apps/Maya2018/plug-ins"), env.path("apps/Maya2019/plug-ins")};
    QStringList files;
    for (const QString &folder : folders) {
        for (const QString &name : {QStringLiteral("kg_maya.py"), QStringLiteral("scripts/kg_tool.mel")}) {
            files << folder + QLatin1Char('/') + name;
            if (!TestFiles::write(files.last(), "installed " + name.toUtf8() + "\n"))
                QTest::qFail("cannot write a fixture file", __FILE__, __LINE__);
        }
    }
    if (!TestFiles::write(env.path("apps/Maya2019/plug-ins/theirs.mll"), "not ours\n"))
        QTest::qFail("cannot write a fixture file", __FILE__, __LINE__);

    QJsonArray listed;
    for (const QString &file : qAsConst(files))
        listed.append(file);
    if (!writeJson(fileListPath(kPlugin), QJsonObject{{QStringLiteral("file_list"), listed}}))
        QTest::qFail("cannot write the file list", __FILE__, __LINE__);

    SettingConfig *config = SettingConfig::instance();
    config->initConfig();
    config->setPluginSetup(pluginRecord(kPlugin, QStringLiteral("Maya"), QStringLiteral("5.1"), folders));
    config->setPluginSetup(
        pluginRecord(QStringLiteral("Max 2020"), QStringLiteral("Max"), QStringLiteral("5.1"), {env.path("apps/Max2020")}));
    if (!config->writeSetupConfig())
        QTest::qFail("cannot write setting.json", __FILE__, __LINE__);
    return files;
}

QString UninstallTaskTest::recordClient(SandboxEnvironment &env, int exitCode, int sleepSeconds)
{
    const QString folder = env.path("programs/Kestrelgrid");
    QByteArray script = "#!/bin/sh\n"
                        "here=$(dirname \"$0\")\n"
                        "touch \"$here/../started\"\n";
    if (sleepSeconds > 0)
        script += "sleep " + QByteArray::number(sleepSeconds) + "\n";
    if (exitCode != 0)
        script += "exit " + QByteArray::number(exitCode) + "\n";
    script += "rm -rf \"$here/bin\"\nexit 0\n";
    if (!TestFiles::write(folder + QStringLiteral("/uninst.exe"), script)
        || !TestFiles::write(folder + QStringLiteral("/bin/kgclient"), "#!/bin/sh\nexit 0\n")
        || !QFile::setPermissions(folder + QStringLiteral("/uninst.exe"),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        QTest::qFail("cannot write the stand-in uninstaller", __FILE__, __LINE__);
        return folder;
    }
    SettingConfig *config = SettingConfig::instance();
    config->initConfig();
    ClientSetupInfo client;
    client.is_installed = true;
    client.version = QStringLiteral("3.2.1");
    client.soft_name = kClient;
    client.install_path = folder;
    client.uninst_path = folder;
    config->setClientSetup(client);
    if (!config->writeSetupConfig())
        QTest::qFail("cannot write setting.json", __FILE__, __LINE__);
    return folder;
}

AW_TEST_CLASS(UninstallTaskTest)
#include "uninstalltasktest.moc"
