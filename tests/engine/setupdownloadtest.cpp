// The download step of a setup task against a loopback HTTPS server: only a file that this
// download wrote is unpacked or started. Each test runs in a child process of its own (fresh
// singletons), as an unprivileged user when the tests run as root, so that a folder's rights bind.

#include "engine/paths.h"
#include "engine/setupitem.h"
#include "engine/setuptask.h"
#include "progress/progressmanager.h"
#include "tests/support/httptestserver.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/scopedssltrust.h"
#include "tests/support/sevenzippackage.h"
#include "tests/support/standininstaller.h"
#include "tests/support/testcertificate.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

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

private:
    std::unique_ptr<SandboxEnvironment> sandbox;
};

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

    sandbox.reset(new SandboxEnvironment);
    QVERIFY(sandbox->isValid());
    LogLineCapture &log = LogLineCapture::instance();
    ProgressManager::instance()->start();

    TestCertificate cert;
    QVERIFY2(cert.isValid(), qPrintable(cert.errorString()));
    ScopedSslTrust trust(cert.caCertificates());
    HttpTestServer server(cert.serverConfiguration());
    QVERIFY(server.start());

    SetupItem item;
    item.type = type;
    item.name = type == 0 ? QStringLiteral("Maya 2018") : QStringLiteral("KGClient");
    item.cgType = type == 0 ? QStringLiteral("Maya") : QStringLiteral("Client");
    item.version = QStringLiteral("5.1");
    const QString fileName = type == 0 ? QStringLiteral("kg_maya2018.7z") : QStringLiteral("kg_setup.exe");
    item.downloadUrl = server.url(QStringLiteral("/pkg/") + fileName).toString();
    item.downloadPath = dataSubDir(item.name) + QLatin1Char('/') + fileName;
    const QString installDir = sandbox->path(QStringLiteral("installed"));
    QVERIFY(QDir().mkpath(installDir));
    item.installPaths = QStringList{installDir};
    item.processName = QStringLiteral("kgclient");
    item.commands = QStringList{QStringLiteral("--quiet")};

    // The earlier run's package, and this run's.
    const QString installerLog = sandbox->path(QStringLiteral("installer-runs.log"));
    StandInInstaller::Options installer;
    installer.argumentLog = installerLog;
    QByteArray oldBytes = StandInInstaller::script(installer);
    QByteArray newBytes = oldBytes + "# new\n";
    if (type == 0) {
        QString error;
        const QString oldArchive = sandbox->path(QStringLiteral("old.7z"));
        const QString newArchive = sandbox->path(QStringLiteral("new.7z"));
        QVERIFY2(SevenZipPackage::packFiles({{QStringLiteral("kg_maya.py"), "old"}}, sandbox->path("stage-old"),
                                            oldArchive, &error),
                 qPrintable(error));
        QVERIFY2(SevenZipPackage::packFiles({{QStringLiteral("kg_maya.py"), "new"}}, sandbox->path("stage-new"),
                                            newArchive, &error),
                 qPrintable(error));
        oldBytes = fileBytes(oldArchive);
        newBytes = fileBytes(newArchive);
    }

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
    task.addStep(StepDownload);
    task.addStep(type == 0 ? StepExtract : StepClientInstall);
    if (type == 0)
        task.addStep(StepHandleFile);
    QSignalSpy finished(&task, &SetupTask::setupFinished);
    log.clear();
    task.startTask();
    if (old == "planted") {
        QVERIFY(server.waitForRequests(1));
        QVERIFY(TestFiles::write(item.downloadPath, oldBytes));
        QVERIFY(QFile::setPermissions(item.downloadPath, QFile::permissions(item.downloadPath) | QFile::ExeOwner));
    }
    QVERIFY(finished.count() > 0 || finished.wait(30000));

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

AW_TEST_CLASS(SetupDownloadTest)
#include "setupdownloadtest.moc"
