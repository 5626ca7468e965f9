// The download step of a setup task against a loopback HTTPS server: only a file that this
// download wrote is unpacked or started. Each test runs in a child process of its own (fresh
// singletons), as an unprivileged user when the tests run as root, so that a folder's rights bind.

#include "engine/paths.h"
#include "engine/setupitem.h"
#include "engine/setuptask.h"
#include "progress/progressmanager.h"
#include "tests/support/brokenanswers.h"
#include "tests/support/httptestserver.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/processmemory.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/scopedheaddeadline.h"
#include "tests/support/sevenzippackage.h"
#include "tests/support/standininstaller.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"
#include "tests/support/trustedtestserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList filesBelow(const QString &root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    return files;
}

} // namespace

class SetupDownloadTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    // What an earlier run or attempt left at the download path is never installed or started:
    // a file that cannot be removed fails the download before it starts; an answer without data
    // writes nothing, and a file that turned up at the path meanwhile is not taken for it.
    void onlyThisDownloadIsUsed_data();
    void onlyThisDownloadIsUsed();
    // Only the whole file is unpacked or started: an answer that brings less or other than the
    // file (BrokenAnswers) fails each of the three attempts with its reason; nothing of it is
    // left at the download path, started, installed or recorded.
    void onlyTheWholeFileIsUsed_data();
    void onlyTheWholeFileIsUsed();
    // A response head that never ends fails each attempt at its deadline (short here), within
    // bounded memory, with the reason in the ERROR line.
    void endlessHeadFails_data();
    void endlessHeadFails();

private:
    // A fresh sandbox, the progress manager started; returns the install folder made in the
    // sandbox (empty when that failed).
    QString setUpSandbox();
    // The steps of a whole install of `type`: download, then unpack and copy, or the installer.
    static void addAllSteps(SetupTask &task, int type);
    // A SetupItem of `type` (0 plug-in, 1 client) served from `server` and installed into
    // `installDir`.
    SetupItem makeItem(int type, const HttpTestServer &server, const QString &installDir) const;
    // The package of `type` (a 7z archive, or the client's installer script), padded with
    // `padding` bytes that the installer ignores.
    QByteArray package(int type, const StandInInstaller::Options &installer, const QString &name, int padding = 0) const;
    // Runs `task` to its end; false when it does not end in time.
    static bool runToEnd(SetupTask &task, QSignalSpy &finished, const std::function<void()> &whileRunning = {});
    // What a failed run left where the user would meet it: files at the download path or in the
    // install folder, an installer run, a record.
    QStringList leftOver(const SetupItem &item, const QString &installDir, const QString &installerLog) const;

    std::unique_ptr<SandboxEnvironment> sandbox;
};

namespace {

void addTypeRows(const QString &suffix, const std::function<void(QTestData &, int)> &columns)
{
    for (const int type : {0, 1}) {
        QTestData &row = QTest::newRow(qPrintable((type == 0 ? QStringLiteral("plug-in, ") : QStringLiteral("client, ")) + suffix));
        columns(row, type);
    }
}

} // namespace

QString SetupDownloadTest::setUpSandbox()
{
    sandbox.reset(new SandboxEnvironment);
    if (!sandbox->isValid())
        return QString();
    ProgressManager::instance()->start();
    const QString installDir = sandbox->path(QStringLiteral("installed"));
    return QDir().mkpath(installDir) ? installDir : QString();
}

void SetupDownloadTest::addAllSteps(SetupTask &task, int type)
{
    task.addStep(StepDownload);
    task.addStep(type == 0 ? StepExtract : StepClientInstall);
    if (type == 0)
        task.addStep(StepHandleFile);
}

SetupItem SetupDownloadTest::makeItem(int type, const HttpTestServer &server, const QString &installDir) const
{
    SetupItem item;
    item.type = type;
    item.name = type == 0 ? QStringLiteral("Maya 2018") : QStringLiteral("KGClient");
    item.cgType = type == 0 ? QStringLiteral("Maya") : QStringLiteral("Client");
    item.version = QStringLiteral("5.1");
    const QString fileName = type == 0 ? QStringLiteral("kg_maya2018.7z") : QStringLiteral("kg_setup.exe");
    item.downloadUrl = server.url(QStringLiteral("/pkg/") + fileName).toString();
    item.downloadPath = dataSubDir(item.name) + QLatin1Char('/') + fileName;
    item.installPaths = QStringList{installDir};
    item.processName = QStringLiteral("kgclient");
    item.commands = QStringList{QStringLiteral("--quiet")};
    return item;
}

QByteArray SetupDownloadTest::package(int type, const StandInInstaller::Options &installer, const QString &name,
                                      int padding) const
{
    if (type == 1) {
        const QByteArray script = StandInInstaller::script(installer) + "# " + name.toUtf8() + "\n";
        return padding > 0 ? script + '#' + QByteArray(padding, 'p') + '\n' : script;
    }
    QString error;
    const QString archive = sandbox->path(name + QStringLiteral(".7z"));
    QMap<QString, QByteArray> files{{QStringLiteral("kg_maya.py"), name.toUtf8()}};
    if (padding > 0)
        files.insert(QStringLiteral("kg_data.bin"), TestFiles::noise(padding, 5));
    if (!SevenZipPackage::packFiles(files, sandbox->path(QStringLiteral("stage-") + name), archive, &error)) {
        qWarning().noquote() << error;
        return QByteArray();
    }
    return fileBytes(archive);
}

bool SetupDownloadTest::runToEnd(SetupTask &task, QSignalSpy &finished, const std::function<void()> &whileRunning)
{
    task.startTask();
    if (whileRunning)
        whileRunning();
    return finished.count() > 0 || finished.wait(30000);
}

QStringList SetupDownloadTest::leftOver(const SetupItem &item, const QString &installDir, const QString &installerLog) const
{
    QStringList left = filesBelow(installDir);
    if (QFileInfo::exists(item.downloadPath) || QFileInfo(item.downloadPath).isSymLink())
        left << item.downloadPath;
    if (QFile::exists(installerLog))
        left << QStringLiteral("the installer ran: ") + QString::fromUtf8(fileBytes(installerLog));
    const QString setting = dataDir() + QStringLiteral("/local/setting.json");
    if (QFile::exists(setting))
        left << QStringLiteral("a record: ") + QString::fromUtf8(fileBytes(setting));
    return left;
}

void SetupDownloadTest::init()
{
    if (IsolatedRun::isChild() && !SevenZipPackage::available())
        QSKIP("7zz is not installed");
}

void SetupDownloadTest::onlyThisDownloadIsUsed_data()
{
    QTest::addColumn<int>("type");        // 0 plug-in, 1 client
    QTest::addColumn<QString>("old");     // "undeletable": left by an earlier run in a folder that
                                          // keeps it; "planted": appears during the download
    QTest::addColumn<QString>("answer");  // "empty" (200 without data), "missing" (404), "package"
    QTest::addColumn<QString>("errorLine"); // the ERROR line, from its function's name on

    const QString atStart = QStringLiteral("[SetupTask::doDownloadTask] %1 file download failed: the earlier file %2 "
                                           "cannot be removed: ");
    const QString noData = QStringLiteral("[SetupTask::onDownloadFinished] %1 file download failed: nothing was "
                                          "written: the answer had no data");
    QTest::newRow("plug-in, undeletable, empty answer") << 0 << "undeletable" << "empty" << atStart;
    QTest::newRow("plug-in, undeletable, new package") << 0 << "undeletable" << "package" << atStart;
    QTest::newRow("plug-in, planted, empty answer") << 0 << "planted" << "empty" << noData;
    QTest::newRow("plug-in, planted, 404")
        << 0 << "planted" << "missing"
        << QStringLiteral("[SetupTask::onDownloadFinished] %1 file download failed: Network error while downloading ");
    QTest::newRow("client, undeletable, empty answer") << 1 << "undeletable" << "empty" << atStart;
    QTest::newRow("client, planted, empty answer") << 1 << "planted" << "empty" << noData;
}

void SetupDownloadTest::onlyThisDownloadIsUsed()
{
    AW_RUN_UNPRIVILEGED();
    AW_RUN_ISOLATED();
    QFETCH(int, type);
    QFETCH(QString, old);
    QFETCH(QString, answer);
    QFETCH(QString, errorLine);

    const QString installDir = setUpSandbox();
    QVERIFY(!installDir.isEmpty());
    LogLineCapture &log = LogLineCapture::instance();
    TrustedTestServer https;
    QVERIFY2(https.start(), qPrintable(https.errorString()));
    HttpTestServer &server = https.server();

    const SetupItem item = makeItem(type, server, installDir);
    const QString fileName = QFileInfo(item.downloadPath).fileName();

    // The earlier run's package, and this run's.
    const QString installerLog = sandbox->path(QStringLiteral("installer-runs.log"));
    StandInInstaller::Options installer;
    installer.argumentLog = installerLog;
    const QByteArray oldBytes = package(type, installer, QStringLiteral("old"));
    const QByteArray newBytes = package(type, installer, QStringLiteral("new"));
    QVERIFY(!oldBytes.isEmpty() && !newBytes.isEmpty());

    HttpCannedResponse response = answer == "empty"     ? HttpCannedResponse::ok(QByteArray())
                                  : answer == "missing" ? HttpCannedResponse::withStatus(404, QByteArray(), "gone")
                                                        : HttpCannedResponse::ok(newBytes);
    // Time to put a file at the path while the request waits for its answer.
    if (old == "planted")
        response.delayMs = 500;
    server.setRoute("/pkg/" + fileName.toUtf8(), response);

    const QString itemFolder = QFileInfo(item.downloadPath).absolutePath();
    if (old == "undeletable") {
        QVERIFY(TestFiles::write(item.downloadPath, oldBytes));
        QVERIFY(QFile::setPermissions(item.downloadPath, QFile::permissions(item.downloadPath) | QFile::ExeOwner));
        QVERIFY(QFile::setPermissions(itemFolder, QFile::ReadOwner | QFile::ExeOwner));
    }

    SetupTask task(0, item);
    addAllSteps(task, type);
    QSignalSpy finished(&task, &SetupTask::setupFinished);
    log.clear();
    QVERIFY(runToEnd(task, finished, [&] {
        if (old == "planted") {
            QVERIFY(server.waitForRequests(1));
            QVERIFY(TestFiles::write(item.downloadPath, oldBytes));
            QVERIFY(QFile::setPermissions(item.downloadPath, QFile::permissions(item.downloadPath) | QFile::ExeOwner));
        }
    }));

    QCOMPARE(finished.first().at(1).toInt(), 1);
    const QString line = errorLine.arg(item.name, QDir::toNativeSeparators(item.downloadPath));
    QVERIFY2(log.waitForLine(QStringLiteral("LOG_ERROR ") + line), qPrintable(log.lines().join(QString())));
    QVERIFY2(filesBelow(installDir).isEmpty(), qPrintable(filesBelow(installDir).join(' ')));
    QVERIFY(!QFile::exists(installerLog));
    if (old == "undeletable") {
        // Never asked: the download did not start.
        QCOMPARE(server.requestCount(), 0);
        QVERIFY(QFile::setPermissions(itemFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else {
        // Three attempts; what turned up at the path is gone with the failed download.
        QCOMPARE(server.requestCount(), 3);
        QVERIFY(!QFileInfo::exists(item.downloadPath));
    }
}

void SetupDownloadTest::onlyTheWholeFileIsUsed_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("answer");
    for (const QString &answer : BrokenAnswers::names())
        addTypeRows(answer, [&answer](QTestData &row, int type) { row << type << answer; });
}

void SetupDownloadTest::onlyTheWholeFileIsUsed()
{
    AW_RUN_ISOLATED();
    QFETCH(int, type);
    QFETCH(QString, answer);

    const QString installDir = setUpSandbox();
    QVERIFY(!installDir.isEmpty());
    LogLineCapture &log = LogLineCapture::instance();
    TrustedTestServer https;
    QVERIFY2(https.start(), qPrintable(https.errorString()));
    HttpTestServer &server = https.server();

    const SetupItem item = makeItem(type, server, installDir);
    const QString installerLog = sandbox->path(QStringLiteral("installer-runs.log"));
    StandInInstaller::Options installer;
    installer.argumentLog = installerLog;
    // The installer's commands all come before the cut, so a cut one would still run.
    const QByteArray whole = package(type, installer, QStringLiteral("new"), 4000);
    QVERIFY(!whole.isEmpty());
    const QByteArray path = QUrl(item.downloadUrl).path().toUtf8();
    BrokenAnswers::serve(server, path, whole, whole.size() - 2000, answer);

    SetupTask task(0, item);
    addAllSteps(task, type);
    QSignalSpy finished(&task, &SetupTask::setupFinished);
    log.clear();
    QVERIFY(runToEnd(task, finished));

    QCOMPARE(finished.first().at(1).toInt(), 1);
    const QString line = QStringLiteral(" LOG_ERROR [SetupTask::onDownloadFinished] %1 file download failed: %2")
                             .arg(item.name, BrokenAnswers::failure(answer, item.downloadUrl));
    QVERIFY2(log.waitForLine(line), qPrintable(log.lines().join(QString())));
    int attempts = 0;
    for (const HttpRequestRecord &request : server.requests())
        attempts += request.path() == path;
    QCOMPARE(attempts, 3);
    for (const QString &logged : log.lines())
        QVERIFY2(!logged.contains(QLatin1String("file download finished")), qPrintable(logged));
    const QStringList left = leftOver(item, installDir, installerLog);
    QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
}

void SetupDownloadTest::endlessHeadFails_data()
{
    QTest::addColumn<int>("type");
    addTypeRows(QStringLiteral("head without end"), [](QTestData &row, int type) { row << type; });
}

void SetupDownloadTest::endlessHeadFails()
{
    AW_RUN_ISOLATED();
    QFETCH(int, type);

    const QString installDir = setUpSandbox();
    QVERIFY(!installDir.isEmpty());
    LogLineCapture &log = LogLineCapture::instance();
    TrustedTestServer https;
    QVERIFY2(https.start(), qPrintable(https.errorString()));
    HttpTestServer &server = https.server();
    const ScopedHeadDeadline deadline(300);

    const SetupItem item = makeItem(type, server, installDir);
    server.setRoute(QUrl(item.downloadUrl).path().toUtf8(), HttpCannedResponse::endless());

    SetupTask task(0, item);
    task.addStep(StepDownload);
    task.addStep(type == 0 ? StepExtract : StepClientInstall);
    QSignalSpy finished(&task, &SetupTask::setupFinished);
    log.clear();
    const qint64 before = ProcessMemory::resetPeak();
    QVERIFY(before > 0);
    QVERIFY(runToEnd(task, finished));
    const qint64 growth = ProcessMemory::peakKiB() - before;

    QCOMPARE(finished.first().at(1).toInt(), 1);
    QCOMPARE(server.requestCount(), 3);
    const QString line = QStringLiteral(" LOG_ERROR [SetupTask::onDownloadFinished] %1 file download failed: Download of "
                                        "'%2' failed: the server sent no complete response head within 300 ms.")
                             .arg(item.name, item.downloadUrl);
    QVERIFY2(log.waitForLine(line), qPrintable(log.lines().join(QString())));
    if (ProcessMemory::peaksAreMeaningful())
        QVERIFY2(growth < 32 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(growth)));
    const QStringList left = leftOver(item, installDir, QString());
    QVERIFY2(left.isEmpty(), qPrintable(left.join('\n')));
}

AW_TEST_CLASS(SetupDownloadTest)
#include "setupdownloadtest.moc"
