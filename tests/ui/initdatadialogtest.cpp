/*
 * Tests the initialization dialog at two levels. Its form and setInitState() are checked directly
 * in this process, while complete runs go through runStartupProbe() with an environment taken from
 * a StartupFixture. Those runs are judged by the lines the probe prints, its exit code and the
 * number of requests the fixture's server received.
 */
#include "resources/resourcebundle.h"
#include "tests/support/testregistry.h"
#include "tests/ui/startupfixture.h"
#include "tests/ui/startuprunner.h"
#include "ui/initdatadialog.h"
#include "ui/loading.h"

#include <QLabel>
#include <QtTest>

class InitDataDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initResourceBundle(); }

    void form()
    {
        InitDataDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Prompt Initialization"));
        // Masks out three hints and expects none of them; other window flags are left open.
        QCOMPARE(dialog.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                                         | Qt::WindowContextHelpButtonHint),
                 Qt::WindowFlags());
        QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!dialog.windowIcon().isNull());
        // The title widget must be absent altogether, not merely hidden.
        QVERIFY(!dialog.findChild<QWidget *>(QStringLiteral("widgetTitle")));
        QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("label_info"))->text(),
                 QStringLiteral("In initialization data..."));
        QCOMPARE(dialog.size(), QSize(322, 67));

        // The spinner fills the 30 x 30 holder: 8 dots on a radius of 13.
        dialog.show();
        // Sizes are read after the window is exposed, when the layout has placed the spinner in
        // its holder.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Loading *loading = dialog.loading();
        QCOMPARE(loading->parentWidget(), dialog.findChild<QWidget *>(QStringLiteral("widget_loading")));
        QCOMPARE(loading->size(), QSize(30, 30));
        QCOMPARE(loading->dotRadii().size(), 8);
        // Half of the 30 pixel side less 2 gives 13.
        QCOMPARE(loading->orbitRadius(), 13.0f);
        QVERIFY(!loading->isRunning());
        dialog.hide();
    }

    void setInitState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("result");
        QTest::newRow("succeeded") << int(InitDataDialog::InitSucceeded) << 1;
        // Only the succeeded row ends with 1; a state with no meaning of its own counts as a
        // failure.
        QTest::newRow("3") << 3 << 0;
        QTest::newRow("failed") << int(InitDataDialog::InitFailed) << 0;
        QTest::newRow("-1") << -1 << 0;
    }

    void setInitState()
    {
        QFETCH(int, state);
        QFETCH(int, result);
        InitDataDialog dialog;
        dialog.show();
        // A new QDialog already has result 0, so the rows expecting 0 would pass even if
        // setInitState() stored nothing. Starting from -7 makes them prove the write.
        dialog.setResult(-7);
        dialog.setInitState(state);
        QCOMPARE(dialog.result(), result);
        QVERIFY(!dialog.isVisible());
    }

    // Each run in a fresh process: the engine's objects live once per process.
    void run_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("requested");

        QTest::newRow("no plug-in enabled") << "site" << QStringList{"wait"} << 1 << true;
        QTest::newRow("after the scan") << "site-scan" << QStringList{"wait"} << 1 << true;
        // In both unreadable-file rows the run must stop before any request is sent.
        QTest::newRow("unreadable setting.json") << "bad-setting" << QStringList{"wait"} << 0 << false;
        QTest::newRow("unreadable WSConfig.xml") << "bad-config" << QStringList{"wait"} << 0 << false;
        // The request fails but still reaches the server, so it counts as requested.
        QTest::newRow("failed request") << "no-site" << QStringList{"wait"} << 0 << true;
        QTest::newRow("site not XML") << "not-xml" << QStringList{"wait"} << 0 << true;
        // For the "close" and "esc" rows the last column is not checked; run() returns before that
        // comparison.
        QTest::newRow("closed") << "site" << QStringList{"close"} << 0 << false;
        QTest::newRow("Esc") << "site" << QStringList{"esc"} << 0 << false;
    }

    void run()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, answers);
        QFETCH(int, result);
        QFETCH(bool, requested);

        StartupFixture machine;
        QVERIFY(machine.isValid());
        // The two bad-file setups get a working site as well, so that their failure can come from
        // the file and not from a missing reply. "no-site" matches no branch here and keeps the
        // fixture as built.
        if (setup == QLatin1String("site") || setup == QLatin1String("bad-setting")
            || setup == QLatin1String("bad-config"))
            machine.serveSite(StartupFixture::siteXml());
        if (setup == QLatin1String("site-scan")) {
            machine.serveSite(StartupFixture::siteXml(QByteArray(), true));
            // Gives the scan a folder to find; mkpath() creates the whole chain below the
            // fixture's root.
            QDir(machine.root()).mkpath(QStringLiteral("scan/Autodesk/maya2018/bin"));
        }
        if (setup == QLatin1String("bad-setting"))
            machine.writeSetting("{ not json");
        if (setup == QLatin1String("bad-config"))
            machine.writeConfig("<WSConfig><HostUrl>");
        // The reply itself succeeds and only its body is wrong, which separates this case from the
        // failed request.
        if (setup == QLatin1String("not-xml"))
            machine.server().setRoute("/desktop/vedediz/plugin_config.php", HttpCannedResponse::ok("oops"));

        const StartupRun run = runStartupProbe(QStringLiteral("init"), answers, machine.environment());
        QVERIFY2(run.finished, qPrintable(run.output));
        // The exit code tells whether the probe itself worked; the dialog's result is in the
        // printed line, so rows expecting result 0 want exit code 0 too.
        QCOMPARE(run.exitCode, 0);
        // Looks for a whole line, so "init result 1" cannot match a longer number.
        QVERIFY2(run.lines.contains(QStringLiteral("init result %1").arg(result)), qPrintable(run.output));
        QVERIFY2(!run.output.contains(QLatin1String("unused answers")), qPrintable(run.output));
        if (!answers.contains(QStringLiteral("wait")))
            return; // closed: whether the request went out depends on timing
        QCOMPARE(machine.server().requestCount() > 0, requested);
    }
};

AW_TEST_CLASS(InitDataDialogTest)
#include "initdatadialogtest.moc"
