#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtTest>

#include <memory>

// Downloads that do not end in an install, in the real window against the demo site, which
// sends the packages slowly: stopped part-way (Cancel, "< Back" then Cancel, Esc, SIGTERM,
// SIGHUP) the program removes the partial package before it ends; killed, the next start
// removes it before the first page. An install and an uninstall keep the item folders to the
// package installed from, then to none.
namespace {

const QString kHoudiniGroup = QStringLiteral("Tolvenar 1.3.1 for Houdini");
const QString kMayaPackage = QStringLiteral("tolvenar-maya-2.4.0.7z");

} // namespace

class DemoPackagesTest : public DemoProgramFixture
{
    Q_OBJECT

    QString mayaPackage() const { return dataDir() + QStringLiteral("/2018/") + kMayaPackage; }

    // Every package and list of packages in the data folder's item folders, relative to it.
    QStringList packagesLeft() const
    {
        QStringList left;
        QDirIterator it(dataDir(), {QStringLiteral("*.7z"), QStringLiteral("*.run"), QStringLiteral("downloaded_packages*")},
                        QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next().mid(dataDir().size() + 1);
        left.sort();
        return left;
    }

    // Install page: Maya only, then Install; returns once the Maya 2018 package is arriving.
    bool startMayaDownload(ProgramRun &run, QString *error)
    {
        if (m_driver->waitForFirstPage(run) != QLatin1String("install")) {
            *error = QStringLiteral("no install page");
            return false;
        }
        if (!clickInstallWithout(run, {kHoudiniGroup, QStringLiteral("checkBox_client")}, error))
            return false;
        if (waitWhileRunning(run, 60000, [this] { return QFileInfo(mayaPackage()).size() > 0; }))
            return true;
        *error = QStringLiteral("the download was not seen under way");
        return false;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        // The demo's site, with a Maya package that takes seconds to arrive.
        const QString source = path(QStringLiteral("source"));
        QVERIFY(DemoFiles::copyTree(QStringLiteral(AW_SOURCE_DIR "/demo"), source, {QStringLiteral("sandbox")}));
        QByteArray noise(400 * 1024, '\0');
        QRandomGenerator generator(37);
        generator.fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        QVERIFY(TestFiles::write(source + QStringLiteral("/plugins/maya/tolvenar/icons.bin"), noise));
        QVERIFY2(startSite({QStringLiteral("--source"), source, QStringLiteral("--trickle"), QStringLiteral("40")}, &error),
                 qPrintable(error));
    }

    void cleanupTestCase() { m_driver.reset(); }

    void stopDuringDownloadRemovesThePackage_data()
    {
        addStopRows();
    }

    void stopDuringDownloadRemovesThePackage()
    {
        QFETCH(QString, how);
        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        QString error;
        DEMO_VERIFY(startMayaDownload(*run, &error), error, run.get());
        DEMO_VERIFY(stopRun(*run, how, &error), error, run.get());
        DEMO_VERIFY(run->waitForExit(60000), QStringLiteral("the program did not end"), run.get());
        QCOMPARE(run->exitStatus(), QProcess::NormalExit);
        QCOMPARE(run->exitCode(), 0);
        QCOMPARE(packagesLeft(), QStringList());
        QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/local/setting.json"))
                || !DemoFiles::readFile(dataDir() + QStringLiteral("/local/setting.json")).contains("2018"));
    }

    // Killed during the download, the program leaves the partial package; the next start has
    // removed it by the time it shows its first page.
    void killDuringDownloadIsSettledAtTheNextStart()
    {
        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        QString error;
        DEMO_VERIFY(startMayaDownload(*run, &error), error, run.get());
        run->kill();
        QCOMPARE(run->exitStatus(), QProcess::CrashExit);
        QVERIFY(QFileInfo(mayaPackage()).isFile());

        std::unique_ptr<ProgramRun> next = startProgram();
        QVERIFY(next);
        DEMO_VERIFY(m_driver->waitForFirstPage(*next) == QLatin1String("install"), QStringLiteral("no install page"), next.get());
        QCOMPARE(packagesLeft(), QStringList());
        next->kill();
    }

    // Installed: each Maya item folder holds its package; uninstalled: none.
    void installThenUninstall()
    {
        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        QString error;
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"), run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, kHoudiniGroup, false, &error), error, run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error), error, run.get());
        DEMO_VERIFY(m_driver->install(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmAndExit(*run, DemoDriver::kInstalled, &error), error, run.get());
        QCOMPARE(packagesLeft(), (QStringList{QStringLiteral("2018/downloaded_packages"), QStringLiteral("2018/") + kMayaPackage,
                                              QStringLiteral("2019/downloaded_packages"), QStringLiteral("2019/") + kMayaPackage}));

        run = startProgram();
        QVERIFY(run);
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"), QStringLiteral("no reinstall question"),
                    run.get());
        DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->uninstall(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
        QCOMPARE(packagesLeft(), QStringList());
    }
};

AW_TEST_CLASS(DemoPackagesTest)
#include "demopackagestest.moc"
