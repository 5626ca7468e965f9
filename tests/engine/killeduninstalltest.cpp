// An uninstall that a run did not finish, as the user meets it: two plug-in items installed by
// the real copy (one folder shared, a file of the user's replaced), the real uninstall of one
// of them in a child process held at a chosen file and killed there, then the next start in a
// child process of its own. Afterwards the records and the disk must agree.

#include "engine/fileshandletask.h"
#include "engine/itempackages.h"
#include "engine/keptfiles.h"
#include "engine/paths.h"
#include "engine/recordedfiles.h"
#include "engine/runlock.h"
#include "engine/settingconfig.h"
#include "engine/setupinfo.h"
#include "engine/uninstallitem.h"
#include "engine/uninstallnote.h"
#include "engine/uninstalltask.h"
#include "progress/progressmanager.h"
#include "tests/engine/applicationscan.h"
#include "tests/support/heldopen.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/otherfilesystemfolder.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <cstdio>
#include <memory>

#include <sys/stat.h>

namespace {

const QString kKilled = QStringLiteral("2018");
const QString kOther = QStringLiteral("2019");
const QString kPackage = QStringLiteral("tolvenar-2.4.0.7z");
const QByteArray kUsersBytes = "# the user's own userSetup.py\n";

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool isThere(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The records "setting.json" holds now, read afresh.
QList<PluginSetupInfo> storedRecords()
{
    SettingConfig stored;
    return stored.initConfig() ? stored.getPluginSetupList() : QList<PluginSetupInfo>();
}

bool isRecorded(const QString &name)
{
    for (const PluginSetupInfo &record : storedRecords()) {
        if (record.cg_name == name)
            return true;
    }
    return false;
}

QStringList listed(const QString &name)
{
    QStringList files;
    readFileList(fileListPath(name), files);
    return files;
}

// The files that a record's list names and that are not there.
QStringList listedAndGone()
{
    QStringList gone;
    for (const PluginSetupInfo &record : storedRecords()) {
        for (const QString &file : listed(record.cg_name)) {
            if (!isThere(file))
                gone << file;
        }
    }
    return gone;
}

// The files of the package, relative to its folder.
QStringList packageFiles()
{
    QStringList files;
    for (int i = 0; i < 60; ++i)
        files << QStringLiteral("f%1.py").arg(i, 3, 10, QLatin1Char('0'));
    for (int i = 0; i < 5; ++i)
        files << QStringLiteral("sub/s%1.mel").arg(i);
    files << QStringLiteral("userSetup.py");
    return files;
}

QByteArray packageBytes(const QString &file)
{
    return "# Tolvenar 2.4.0: " + file.toUtf8() + '\n';
}

// The unpacked package, in `folder`.
bool writePackage(const QString &folder)
{
    for (const QString &file : packageFiles()) {
        if (!TestFiles::write(folder + QLatin1Char('/') + file, packageBytes(file)))
            return false;
    }
    return true;
}

// The package's files that are still in `folder`, but the one that replaced the user's file.
QStringList filesLeftIn(const QString &folder)
{
    QStringList left;
    for (const QString &file : packageFiles()) {
        if (file != QLatin1String("userSetup.py") && isThere(folder + QLatin1Char('/') + file))
            left << folder + QLatin1Char('/') + file;
    }
    return left;
}

// The item the tests uninstall, as the uninstall page gives it.
UninstallItem killedItem()
{
    UninstallItem item;
    item.type = 0;
    item.name = kKilled;
    return item;
}

// Uninstalls it: its state (0 done, 1 failed), -1 when it did not report within `waitMs`.
int uninstall(int waitMs)
{
    UninstallTask task(0, killedItem());
    QSignalSpy finished(&task, &UninstallTask::uninstallFinished);
    task.startTask();
    return finished.count() > 0 || finished.wait(waitMs) ? finished.first().at(1).toInt() : -1;
}

} // namespace

class KilledUninstallTest : public QObject
{
    Q_OBJECT

private slots:
    void finishedAtTheNextStart_data();
    void finishedAtTheNextStart();
    void stoppedBeforeItRanIsNoUninstall();
    void recordsNotLoadedLeaveTheNote();

private:
    // In a child started by a test below: its part of a run (AW_UNINSTALL_RUN), then true.
    static bool runChildPart();
    // Installs the package as the item `name` into `folders` as a setup does: the copy, the
    // record, the commit, the package it came from kept in the item's folder.
    static void install(const QString &name, const QString &package, const QStringList &folders);
    // Starts this test function again in a child that runs `part`; false when it did not start.
    static bool startChild(QProcess &child, const QString &part, QProcessEnvironment env);
};

bool KilledUninstallTest::runChildPart()
{
    const QString part = qEnvironmentVariable("AW_UNINSTALL_RUN");
    if (!IsolatedRun::isChild() || part.isEmpty())
        return false;
    ProgressManager::instance()->start();
    LogLineCapture &log = LogLineCapture::instance();
    [&]() {
        QCOMPARE(RunLock::acquire(), RunLock::Taken);
        if (part == QLatin1String("start")) {
            // The records loaded as the start loads them, the scan finds the application, then
            // what earlier runs left is settled.
            QVERIFY(SettingConfig::instance()->initConfig());
            QVERIFY(ApplicationScan::find(qEnvironmentVariable("AW_UNINSTALL_SCANNED")));
            RunLock::sweepUnpackRoot();
            RunLock::recoverCopies();
            RunLock::settlePackages();
            // Its log, for the test to read once it has looked at the disk.
            log.waitForLine(qEnvironmentVariable("AW_UNINSTALL_EXPECT"));
            for (const QString &line : log.lines())
                std::fputs(line.toLocal8Bit().constData(), stdout);
            std::fflush(stdout);
            return;
        }
        // The uninstall of a run whose records were loaded at its start (the hold counts
        // from then on).
        const QByteArray hold = qgetenv("AW_HOLD_OPEN");
        qunsetenv("AW_HOLD_OPEN");
        QVERIFY(SettingConfig::instance()->initConfig());
        qputenv("AW_HOLD_OPEN", hold);
        uninstall(150000); // killed before it reports
    }();
    return true;
}

void KilledUninstallTest::install(const QString &name, const QString &package, const QStringList &folders)
{
    for (const QString &folder : folders)
        QVERIFY(QDir().mkpath(folder)); // the application's folders
    FilesHandleInfo job;
    job.mode = CopyFiles;
    job.sourcePath = package;
    job.targetPaths = folders;
    job.fileListPath = fileListPath(name);
    job.recordVersion = QStringLiteral("2.4.0");
    filesOfOtherRecords(name, job.otherRecordsFiles);
    FilesHandleTask task(job);
    QSignalSpy finished(&task, &FilesHandleTask::taskFinished);
    task.setAutoDelete(false);
    QThreadPool::globalInstance()->start(&task);
    QThreadPool::globalInstance()->waitForDone();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(1).toInt(), 0);

    PluginSetupInfo record;
    record.is_installed = true;
    record.version = job.recordVersion;
    record.cg_name = name;
    record.cg_type = QStringLiteral("Maya");
    record.file_list = job.fileListPath;
    record.install_path = folders;
    QVERIFY(SettingConfig::instance()->savePluginSetup(record));
    QVERIFY(task.commitCopy());

    const QString folder = dataDir() + QLatin1Char('/') + name;
    QString error;
    QVERIFY2(ItemPackages::noteDownload(folder, kPackage, &error), qPrintable(error));
    QVERIFY(TestFiles::write(folder + QLatin1Char('/') + kPackage, "the package"));
    ItemPackages::installedFrom(folder, kPackage);
}

bool KilledUninstallTest::startChild(QProcess &child, const QString &part, QProcessEnvironment env)
{
    env.insert(QStringLiteral("AW_ISOLATED_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("AW_UNINSTALL_RUN"), part);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QString function = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        function += QLatin1Char(':') + QString::fromLatin1(QTest::currentDataTag());
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-class"), QStringLiteral("KilledUninstallTest"), function});
    return child.waitForStarted();
}

void KilledUninstallTest::finishedAtTheNextStart_data()
{
    QTest::addColumn<QString>("killedAt");    // "a file", "the record", "the packages"
    QTest::addColumn<bool>("otherFileSystem"); // the data folder on another file system than the applications
    QTest::addColumn<bool>("lockedFolder");    // a folder of the item's cannot be written at the start

    QTest::newRow("part-way through the deletes") << "a file" << false << false;
    QTest::newRow("after the list went, before the record") << "the record" << false << false;
    QTest::newRow("after the record went, before the note") << "the packages" << false << false;
    QTest::newRow("part-way, data folder on another file system") << "a file" << true << false;
    QTest::newRow("after the list went, data folder on another file system") << "the record" << true << false;
    QTest::newRow("part-way, a file left cannot be deleted") << "a file" << false << true;
}

// Killed part-way, the item is finished at the next start: its files that were left go from
// its folders (the shared ones the other record names stay), its record goes, the user's file
// the install had replaced is back. Where a file cannot be deleted, the record stays with a
// list that names only what is there, and a later uninstall finishes the job.
void KilledUninstallTest::finishedAtTheNextStart()
{
    if (runChildPart())
        return;
    QFETCH(QString, killedAt);
    QFETCH(bool, otherFileSystem);
    QFETCH(bool, lockedFolder);
    if (lockedFolder)
        AW_RUN_UNPRIVILEGED(); // root deletes from a read-only folder
    AW_RUN_ISOLATED();

    SandboxEnvironment sandbox;
    QVERIFY(sandbox.isValid());
    std::unique_ptr<OtherFileSystemFolder> otherData;
    if (otherFileSystem) {
        otherData.reset(new OtherFileSystemFolder(sandbox.root(), QStringLiteral("aw-data")));
        QVERIFY(otherData->isValid());
        if (!otherData->onOtherFileSystem())
            QSKIP("the temporary folder is on the file system of /dev/shm");
        sandbox.set("APPDATA", QFile::encodeName(otherData->path()));
    }
    ProgressManager::instance()->start();
    QVERIFY(SettingConfig::instance()->initConfig());

    const QString package = sandbox.path(QStringLiteral("pkg"));
    QVERIFY(writePackage(package));
    const QString ours = sandbox.path(QStringLiteral("apps/maya/2018/scripts"));
    const QString theirs = sandbox.path(QStringLiteral("apps/maya/2019/scripts"));
    const QString shared = sandbox.path(QStringLiteral("apps/maya/shared"));
    const QString usersFile = ours + QStringLiteral("/userSetup.py");
    QVERIFY(TestFiles::write(usersFile, kUsersBytes));
    install(kKilled, package, {ours, shared});
    install(kOther, package, {theirs, shared});
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(bytesOf(usersFile), packageBytes(QStringLiteral("userSetup.py")));
    const QString itemFolder = dataDir() + QLatin1Char('/') + kKilled;
    const QString note = itemFolder + QLatin1Char('/') + UninstallNote::noteName();

    // The uninstall, held at the chosen file and killed there.
    const QString heldAt = killedAt == QLatin1String("a file") ? QStringLiteral("2018/scripts/f030.py")
        : killedAt == QLatin1String("the record")              ? QStringLiteral("local/setting.json")
                                                               : QStringLiteral("2018/downloaded_packages");
    {
        HeldOpen hold(sandbox.root(), heldAt);
        QProcessEnvironment env = hold.environment();
        if (killedAt == QLatin1String("a file"))
            env.insert(QStringLiteral("AW_HOLD_WRITES"), QStringLiteral("1")); // the delete's look at the file
        QProcess child;
        QVERIFY(startChild(child, QStringLiteral("uninstall"), env));
        for (int i = 0; i < 120000 && !hold.isHeld() && child.state() == QProcess::Running; ++i)
            QThread::msleep(1);
        QVERIFY2(hold.isHeld(), child.readAll().constData());
        QCOMPARE(child.state(), QProcess::Running);
        child.kill();
        QVERIFY(child.waitForFinished(30000));
    }

    // Where the kill left it.
    QVERIFY(isThere(note));
    if (killedAt == QLatin1String("a file")) {
        QVERIFY(isRecorded(kKilled));
        QVERIFY(!isThere(ours + QStringLiteral("/f029.py")));
        QVERIFY(isThere(ours + QStringLiteral("/f030.py")));
        QVERIFY(!listedAndGone().isEmpty()); // the list names files that are gone
    } else if (killedAt == QLatin1String("the record")) {
        QVERIFY(isRecorded(kKilled));
        QVERIFY(!isThere(fileListPath(kKilled)));
    } else {
        QVERIFY(!isRecorded(kKilled));
        QVERIFY(isThere(itemFolder + QLatin1Char('/') + kPackage));
    }
    // Given back however the test ends, so that the sandbox can go.
    struct Unlock
    {
        QString folder;
        ~Unlock()
        {
            if (!folder.isEmpty())
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    } unlock;
    if (lockedFolder) {
        unlock.folder = ours + QStringLiteral("/sub");
        QVERIFY(QFile::setPermissions(unlock.folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    // The next start.
    const QString expectedLine = lockedFolder
        ? QStringLiteral(" LOG_ERROR [UninstallNote::finishLeft] the uninstall of 2018 that an earlier run left cannot "
                         "be finished: it stays recorded, with the files that are still there listed; a later uninstall "
                         "tries again")
        : killedAt == QLatin1String("the packages")
        ? QStringLiteral("[UninstallNote::finishLeft] the uninstall of 2018 had ended, its note goes")
        : QStringLiteral("[UninstallNote::finishLeft] the uninstall of 2018 was cut short, it is finished now");
    QString startLog;
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("AW_UNINSTALL_EXPECT"), expectedLine);
        env.insert(QStringLiteral("AW_UNINSTALL_SCANNED"), ours);
        QProcess start;
        QVERIFY(startChild(start, QStringLiteral("start"), env));
        QVERIFY(start.waitForFinished(120000));
        startLog = QString::fromLocal8Bit(start.readAll());
        QVERIFY2(start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0, qPrintable(startLog));
    }

    // No list names a file that is not there; the note is gone.
    QCOMPARE(listedAndGone(), QStringList());
    QVERIFY(!isThere(note));
    // The other item keeps all of its files, the shared ones too.
    QVERIFY(isRecorded(kOther));
    for (const QString &file : packageFiles()) {
        QCOMPARE(bytesOf(theirs + QLatin1Char('/') + file), packageBytes(file));
        QCOMPARE(bytesOf(shared + QLatin1Char('/') + file), packageBytes(file));
    }
    QCOMPARE(listed(kOther).size(), 2 * packageFiles().size());
    // The user's file is back, and nothing is kept any more.
    QCOMPARE(bytesOf(usersFile), kUsersBytes);
    QVERIFY(!isThere(KeptFiles::indexPath(dataDir())));

    QStringList left = filesLeftIn(ours);
    if (lockedFolder) {
        // The files of the folder that cannot be written are the ones left, and the list names them.
        QVERIFY(isRecorded(kKilled));
        QCOMPARE(left.size(), 5);
        for (const QString &file : qAsConst(left))
            QVERIFY2(file.startsWith(ours + QStringLiteral("/sub/")), qPrintable(file));
        QStringList expected = left;
        for (const QString &file : packageFiles())
            expected << shared + QLatin1Char('/') + file; // the other record's, never deleted
        QStringList named = listed(kKilled);
        named.sort();
        expected.sort();
        QCOMPARE(named, expected);
        // Once they can go, a later uninstall finishes the job.
        QVERIFY(QFile::setPermissions(unlock.folder,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QCOMPARE(uninstall(30000), 0);
        left = filesLeftIn(ours);
        QVERIFY(!isThere(note));
        QCOMPARE(bytesOf(usersFile), kUsersBytes);
    }
    // Finished: every file of the item's own is gone, with its list, record and package.
    QCOMPARE(left, QStringList());
    QVERIFY(!isRecorded(kKilled));
    QVERIFY(!isThere(fileListPath(kKilled)));
    QVERIFY(!isThere(itemFolder + QLatin1Char('/') + kPackage));
    QVERIFY(isThere(dataDir() + QLatin1Char('/') + kOther + QLatin1Char('/') + kPackage));
    QCOMPARE(listedAndGone(), QStringList());
    // The start said what it did.
    QVERIFY2(startLog.contains(expectedLine), qPrintable(startLog));
}

// An uninstall stopped before its deletes ran (the pool was busy) deleted nothing: no start
// finishes it later.
void KilledUninstallTest::stoppedBeforeItRanIsNoUninstall()
{
    AW_RUN_ISOLATED();
    SandboxEnvironment sandbox;
    QVERIFY(sandbox.isValid());
    ProgressManager::instance()->start();
    QVERIFY(SettingConfig::instance()->initConfig());
    const QString package = sandbox.path(QStringLiteral("pkg"));
    QVERIFY(writePackage(package));
    const QString ours = sandbox.path(QStringLiteral("apps/maya/2018/scripts"));
    install(kKilled, package, {ours});
    if (QTest::currentTestFailed())
        return;

    // Every thread of the pool busy, until the end of the test however it ends.
    QThreadPool *pool = QThreadPool::globalInstance();
    QSemaphore busy;
    struct Blocker
    {
        QSemaphore letGo;
        int threads = 0;
        void release()
        {
            letGo.release(threads);
            threads = 0;
        }
        ~Blocker()
        {
            release();
            QThreadPool::globalInstance()->waitForDone();
        }
    } blocker;
    blocker.threads = pool->maxThreadCount();
    for (int i = 0; i < blocker.threads; ++i) {
        pool->start([&busy, &blocker]() {
            busy.release();
            blocker.letGo.acquire();
        });
    }
    busy.acquire(blocker.threads);
    UninstallTask task(0, killedItem());
    QSignalSpy finished(&task, &UninstallTask::uninstallFinished);
    task.startTask();
    const QString note = dataDir() + QLatin1Char('/') + kKilled + QLatin1Char('/') + UninstallNote::noteName();
    QVERIFY(isThere(note));
    task.stopTask();
    blocker.release();
    pool->waitForDone();
    QCoreApplication::processEvents();

    QCOMPARE(finished.count(), 0);
    QVERIFY(!isThere(note));
    QVERIFY(isRecorded(kKilled));
    for (const QString &file : packageFiles())
        QCOMPARE(bytesOf(ours + QLatin1Char('/') + file), packageBytes(file));
    QCOMPARE(UninstallNote::finishLeft(), 0);
}

// Before the records are loaded, the start cannot tell an item that is still recorded from one
// that is gone: the note stays, with everything of the item's, until a start that has them.
void KilledUninstallTest::recordsNotLoadedLeaveTheNote()
{
    AW_RUN_ISOLATED();
    SandboxEnvironment sandbox;
    QVERIFY(sandbox.isValid());
    ProgressManager::instance()->start();
    const QString file = sandbox.path(QStringLiteral("apps/maya/2018/scripts/f000.py"));
    QVERIFY(TestFiles::write(file, "the plug-in's"));
    QVERIFY(writeJson(fileListPath(kKilled), QJsonObject{{QStringLiteral("file_list"), QJsonArray{file}}}));
    const QJsonObject record{{QStringLiteral("cg_name"), kKilled},
                             {QStringLiteral("cg_type"), QStringLiteral("Maya")},
                             {QStringLiteral("file_list"), fileListPath(kKilled)},
                             {QStringLiteral("install_path"), QJsonArray{QFileInfo(file).path()}},
                             {QStringLiteral("is_installed"), true},
                             {QStringLiteral("version"), QStringLiteral("2.4.0")}};
    QVERIFY(writeJson(SettingConfig::instance()->filePath(),
                      QJsonObject{{QStringLiteral("plugin_setup"), QJsonArray{record}}}));
    const QString itemFolder = dataDir() + QLatin1Char('/') + kKilled;
    QString error;
    QVERIFY(ItemPackages::noteDownload(itemFolder, kPackage, &error));
    QVERIFY(TestFiles::write(itemFolder + QLatin1Char('/') + kPackage, "the package"));
    ItemPackages::installedFrom(itemFolder, kPackage);
    QVERIFY(UninstallNote::write(itemFolder, &error));
    const QString note = itemFolder + QLatin1Char('/') + UninstallNote::noteName();

    QCOMPARE(UninstallNote::finishLeft(), 1);
    QVERIFY(isThere(note));
    QVERIFY(isThere(file));
    QVERIFY(isThere(itemFolder + QLatin1Char('/') + kPackage));
    QVERIFY(isRecorded(kKilled));

    QVERIFY(SettingConfig::instance()->initConfig());
    QCOMPARE(UninstallNote::finishLeft(), 1);
    QVERIFY(!isThere(note));
    QVERIFY(!isThere(file));
    QVERIFY(!isThere(itemFolder + QLatin1Char('/') + kPackage));
    QVERIFY(!isRecorded(kKilled));
}

AW_TEST_CLASS(KilledUninstallTest)
#include "killeduninstalltest.moc"
