#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/testregistry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

// A client kept on the uninstall page, over several runs of the real program against the demo
// site: the first run installs everything with the client in a folder the user typed; the
// second keeps the client and uninstalls the plug-ins, and its install page shows the recorded
// client without offering another; the third removes the client, after which it is offered
// again. After each run every client install on disk is the one the record names.
namespace {

const QString &kSelect = DemoDriver::kSelect;
const QString &kInstalled = DemoDriver::kInstalled;

// The comparison below, ending the test at its first failure.
#define COMPARE_RECORDS(client)                 \
    do {                                        \
        compareRecordsWithFolders(client);      \
        if (QTest::currentTestFailed())         \
            return;                             \
    } while (false)

} // namespace

class DemoKeptClientTest : public DemoProgramFixture
{
    Q_OBJECT

    QString defaultClient() const { return path(QStringLiteral("appdata/programs/Kestrelgrid/Plugin-client")); }
    QString chosenClient() const { return path(QStringLiteral("appdata/programs/Kestrelgrid/Chosen/Plugin-client")); }
    QJsonObject setting() const { return DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json")); }

    // Every client install on disk is named by the client record, and the record by it; every
    // file of a recorded plug-in's list is in place.
    void compareRecordsWithFolders(const QString &expectedClient)
    {
        const QJsonObject records = setting();
        const QJsonObject client = records.value(QStringLiteral("client_setup")).toObject();
        if (expectedClient.isEmpty()) {
            QVERIFY(!client.value(QStringLiteral("is_installed")).toBool());
            QCOMPARE(clientInstalls(), QStringList());
        } else {
            QVERIFY(client.value(QStringLiteral("is_installed")).toBool());
            QCOMPARE(client.value(QStringLiteral("install_path")).toString(), expectedClient);
            QCOMPARE(client.value(QStringLiteral("uninst_path")).toString(), expectedClient);
            QCOMPARE(clientInstalls(), QStringList{expectedClient});
        }
        for (const QJsonValue &value : records.value(QStringLiteral("plugin_setup")).toArray()) {
            const QJsonObject plugin = value.toObject();
            if (!plugin.value(QStringLiteral("is_installed")).toBool())
                continue;
            const QJsonArray files =
                DemoFiles::readJson(plugin.value(QStringLiteral("file_list")).toString()).value(QStringLiteral("file_list")).toArray();
            QVERIFY(!files.isEmpty());
            for (const QJsonValue &file : files)
                QVERIFY2(QFileInfo::exists(file.toString()), qPrintable(file.toString()));
        }
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        QVERIFY2(startSite({}, &error), qPrintable(error));
    }

    void cleanupTestCase() { m_driver.reset(); }

    void keptClientStaysTheOnlyOne()
    {
        QString error;

        // First run: everything, the client in a folder the user typed.
        {
            std::unique_ptr<ProgramRun> run = startProgram();
            QVERIFY(run);
            DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"),
                        run.get());
            const ProbeWidget *field = run->last().window(kSelect)->widget(QStringLiteral("lineEdit_client_path"));
            QVERIFY(field && field->enabled);
            const QString typed = path(QStringLiteral("appdata/programs/Kestrelgrid/Chosen"));
            // At the end of the text, then typed on.
            DEMO_VERIFY(run->clickAt(QPoint(field->rect.right() - 4, field->rect.center().y()), &error)
                            && run->type(QStringLiteral("/Chosen"), &error),
                        error, run.get());
            DEMO_VERIFY(run->waitFor([&](const ProbeSnapshot &s) {
                            const ProbeWindow *w = s.window(kSelect);
                            return w && w->text(QStringLiteral("lineEdit_client_path")) == typed;
                        }, 10000),
                        QStringLiteral("the typed folder did not show"), run.get());
            DEMO_VERIFY(m_driver->install(*run, &error), error, run.get());
            DEMO_VERIFY(m_driver->confirmAndExit(*run, kInstalled, &error), error, run.get());
        }
        COMPARE_RECORDS(chosenClient());

        // Second run: Reinstall, keep the client, uninstall the plug-ins; the install page that
        // follows shows the recorded client, not checked and not to be changed; Install.
        {
            std::unique_ptr<ProgramRun> run = startProgram();
            QVERIFY(run);
            DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"),
                        QStringLiteral("no reinstall question"), run.get());
            DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
            DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error), error, run.get());
            DEMO_VERIFY(m_driver->uninstall(*run, &error), error, run.get());
            DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
            COMPARE_RECORDS(chosenClient());

            // The page as it shows, compared once the records have been.
            const ProbeWindow *page = run->last().window(kSelect);
            QCOMPARE(page->title, QStringLiteral("Tolvenar setup: Installation Folder"));
            const ProbeWidget *client = page->widget(QStringLiteral("checkBox_client"));
            QVERIFY(client);
            const ProbeWidget shown = *client;
            const QString shownFolder = page->text(QStringLiteral("lineEdit_client_path"));
            const bool browse = page->widget(QStringLiteral("btn_browse"));
            DEMO_VERIFY(m_driver->install(*run, &error), error, run.get());
            DEMO_VERIFY(m_driver->confirmAndExit(*run, kInstalled, &error), error, run.get());
            COMPARE_RECORDS(chosenClient());
            QCOMPARE(shown.checkState, int(Qt::Unchecked));
            QVERIFY(!shown.enabled);
            QCOMPARE(shownFolder, chosenClient());
            QVERIFY(!browse);
        }
        QVERIFY(!QFileInfo::exists(defaultClient()));
        QVERIFY(!setting().value(QStringLiteral("plugin_setup")).toArray().isEmpty());

        // Third run: the client goes with everything else; then it is offered again, in the
        // site's folder.
        {
            std::unique_ptr<ProgramRun> run = startProgram();
            QVERIFY(run);
            DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"),
                        QStringLiteral("no reinstall question"), run.get());
            DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
            const ProbeWidget *kept = run->last().window(kSelect)->widget(QStringLiteral("checkBox_client"));
            QVERIFY(kept);
            QCOMPARE(kept->checkState, int(Qt::Checked));
            DEMO_VERIFY(m_driver->uninstall(*run, &error), error, run.get());
            DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
            COMPARE_RECORDS(QString());

            const ProbeWindow *page = run->last().window(kSelect);
            const ProbeWidget *client = page->widget(QStringLiteral("checkBox_client"));
            QVERIFY(client && client->enabled);
            QCOMPARE(client->checkState, int(Qt::Checked));
            QCOMPARE(page->text(QStringLiteral("lineEdit_client_path")), path(QStringLiteral("appdata/programs/Kestrelgrid")));
            DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
        }
        COMPARE_RECORDS(QString());
    }
};

AW_TEST_CLASS(DemoKeptClientTest)
#include "demokeptclienttest.moc"
