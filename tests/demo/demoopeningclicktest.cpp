#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/filetree.h"
#include "tests/support/testregistry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

// The click on "Install" opens the progress page in its place; the clicks that follow it, at
// chosen places and times, in the real window against a demo site that answers each package
// only after ten seconds (so the run is still downloading), with the double-click interval set
// to three seconds as a desktop may set it. Only a click at Install's place within the interval
// is the rest of a double-click and does nothing; "< Back" clicked at once acts, and so does a
// click at Install's place (the "Close" there) after the interval. After each run nothing is
// recorded and the applications' folders are as they were.
namespace {

const int kDoubleClickMs = 3000;

} // namespace

class DemoOpeningClickTest : public DemoProgramFixture
{
    Q_OBJECT

    QMap<QString, QByteArray> m_appsBefore;

private slots:
    void initTestCase()
    {
        qputenv("AW_PROBE_DOUBLE_CLICK_MS", QByteArray::number(kDoubleClickMs));
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        QVERIFY2(startSite({QStringLiteral("--pace"), QStringLiteral("10000")}, &error), qPrintable(error));
        m_appsBefore = FileTree::read(path(QStringLiteral("apps")));
    }

    void cleanupTestCase()
    {
        m_driver.reset();
        qunsetenv("AW_PROBE_DOUBLE_CLICK_MS");
    }

    void clickAfterInstall_data()
    {
        QTest::addColumn<QString>("place");      // "< Back", or "Install" for the place of that button
        QTest::addColumn<bool>("afterInterval"); // the click waits until the interval has passed
        QTest::newRow("< Back at once: acts") << "< Back" << false;
        QTest::newRow("Install's place at once: the rest of a double-click") << "Install" << false;
        QTest::newRow("Install's place after the interval: Close acts") << "Install" << true;
    }

    void clickAfterInstall()
    {
        QFETCH(QString, place);
        QFETCH(bool, afterInterval);
        QString error;
        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"),
                    run.get());
        const ProbeWidget install = *run->last().window(DemoDriver::kSelect)->widget(QStringLiteral("btn_ok"), QStringLiteral("Install"));
        DEMO_VERIFY(run->click(install, &error), error, run.get());
        DEMO_VERIFY(run->waitFor([](const ProbeSnapshot &s) { return s.window(DemoDriver::kProgress) && !s.window(DemoDriver::kSelect); },
                                 15000),
                    QStringLiteral("no progress page"), run.get());
        if (afterInterval)
            ProgramRun::wait(kDoubleClickMs + 500);

        const auto selectionAgain = [](const ProbeSnapshot &s) {
            return DemoDriver::selectPage(s, QStringLiteral("Install")) && !s.window(DemoDriver::kProgress);
        };
        if (place == QLatin1String("< Back")) {
            const ProbeWidget back = *run->last().window(DemoDriver::kProgress)->widget(QStringLiteral("btn_back"));
            DEMO_VERIFY(run->click(back, &error), error, run.get());
            DEMO_VERIFY(run->waitFor(selectionAgain, 15000), QStringLiteral("< Back did not act"), run.get());
            DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
        } else if (afterInterval) {
            DEMO_VERIFY(run->click(install, &error), error, run.get());
            DEMO_VERIFY(run->waitForExit(30000), QStringLiteral("the Close at Install's place did not act"), run.get());
            QCOMPARE(run->exitStatus(), QProcess::NormalExit);
            QCOMPARE(run->exitCode(), 0);
        } else {
            DEMO_VERIFY(run->click(install, &error), error, run.get());
            // Had the Close there acted, the program would have ended by the end of the interval.
            ProgramRun::wait(kDoubleClickMs + 500);
            DEMO_VERIFY(run->isRunning() && run->waitFor([](const ProbeSnapshot &s) { return s.window(DemoDriver::kProgress); }, 0),
                        QStringLiteral("the second click of the double-click acted"), run.get());
            const ProbeWidget back = *run->last().window(DemoDriver::kProgress)->widget(QStringLiteral("btn_back"));
            DEMO_VERIFY(run->click(back, &error), error, run.get());
            DEMO_VERIFY(run->waitFor(selectionAgain, 15000), QStringLiteral("< Back did not act"), run.get());
            DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
        }

        // The run was stopped while it downloaded: nothing recorded, the applications as before.
        const QJsonObject setting = DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json"));
        for (const QJsonValue &plugin : setting.value(QStringLiteral("plugin_setup")).toArray())
            QVERIFY(!plugin.toObject().value(QStringLiteral("is_installed")).toBool());
        QVERIFY(!setting.value(QStringLiteral("client_setup")).toObject().value(QStringLiteral("is_installed")).toBool());
        QCOMPARE(FileTree::read(path(QStringLiteral("apps"))), m_appsBefore);
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("appdata/programs/Kestrelgrid/Plugin-client"))));
    }
};

AW_TEST_CLASS(DemoOpeningClickTest)
#include "demoopeningclicktest.moc"
