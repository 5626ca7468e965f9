#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>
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
        if (!m_driver->setChecked(run, kHoudiniGroup, false, error)
            || !m_driver->setChecked(run, QStringLiteral("checkBox_client"), false, error))
            return false;
        const ProbeWindow *select = run.last().window(DemoDriver::kSelect);
        const ProbeWidget *install = select ? select->widget(QStringLiteral("btn_ok"), QStringLiteral("Install")) : nullptr;
        if (!install) {
            *error = QStringLiteral("no Install button");
            return false;
        }
        const ProbeWidget button = *install;
        if (!run.click(button, error))
            return false;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000 && run.isRunning()) {
            if (QFileInfo(mayaPackage()).size() > 0)
                return true;
            ProgramRun::wait(20);
        }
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
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "Cancel";
        QTest::newRow("Back, then Cancel") << "< Back";
        QTest::newRow("Esc") << "Escape";
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGHUP") << "SIGHUP";
    }

    void stopDuringDownloadRemovesThePackage()
    {
        QFETCH(QString, how);
        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        QString error;
        DEMO_VERIFY(startMayaDownload(*run, &error), error, run.get());
        if (how.startsWith(QLatin1String("SIG"))) {
            QVERIFY(run->sendSignal(how == QLatin1String("SIGTERM") ? SIGTERM : SIGHUP));
        } else if (how == QLatin1String("Escape")) {
            DEMO_VERIFY(run->key(how, &error), error, run.get());
        } else {
            run->waitFor([](const ProbeSnapshot &s) { return s.window(DemoDriver::kProgress); }, 10000);
            const ProbeWindow *progress = run->last().window(DemoDriver::kProgress);
            const ProbeWidget *button =
                progress ? progress->widget(how == QLatin1String("Cancel") ? QStringLiteral("btn_cancel") : QStringLiteral("btn_back"))
                         : nullptr;
            DEMO_VERIFY(button, QStringLiteral("no %1 on the progress page").arg(how), run.get());
            const ProbeWidget target = *button;
            DEMO_VERIFY(run->click(target, &error), error, run.get());
            if (how == QLatin1String("< Back")) {
                DEMO_VERIFY(run->waitFor([](const ProbeSnapshot &s) { return DemoDriver::selectPage(s, QStringLiteral("Install")); },
                                         60000),
                            QStringLiteral("no selection page after < Back"), run.get());
                DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
            }
        }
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
