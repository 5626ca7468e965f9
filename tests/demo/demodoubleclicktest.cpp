#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

#include <csignal>

// A double-click on "Install" and on "Uninstall" in the real window does what one click does:
// the page that opens in the button's place (its "Close" or "Cancel" where the button was)
// takes no part of it, and the button itself acts once, also when the program is too busy to
// take the page away before the second click comes. The client folder is typed as "~/kg".
// After each run the records are compared with the folders.
class DemoDoubleClickTest : public DemoProgramFixture
{
    Q_OBJECT

    // The client goes where the user typed "~/kg": the home folder the program was given.
    QString clientDir() const { return path(QStringLiteral("home/kg/Plugin-client")); }
    QJsonObject setting() const { return DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json")); }

    // The program's log lines of every run so far.
    QString log() const
    {
        QString text;
        for (const QString &name : QDir(dataDir()).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name))
            text += QString::fromLocal8Bit(DemoFiles::readFile(dataDir() + QLatin1Char('/') + name));
        return text;
    }

    // The plug-ins recorded as installed, each with every file of its list in place.
    QStringList installedPlugins(QStringList *listed)
    {
        QStringList names;
        for (const QJsonValue &value : setting().value(QStringLiteral("plugin_setup")).toArray()) {
            const QJsonObject plugin = value.toObject();
            if (!plugin.value(QStringLiteral("is_installed")).toBool())
                continue;
            names << plugin.value(QStringLiteral("cg_name")).toString();
            const QJsonArray files =
                DemoFiles::readJson(plugin.value(QStringLiteral("file_list")).toString()).value(QStringLiteral("file_list")).toArray();
            if (files.isEmpty())
                names << QStringLiteral("(empty file list)");
            for (const QJsonValue &file : files) {
                *listed << file.toString();
                if (!QFileInfo::exists(file.toString()))
                    names << QStringLiteral("(missing %1)").arg(file.toString());
            }
        }
        names.sort();
        return names;
    }

    // Nothing recorded, none of `files` there, no client in `client`.
    void nothingInstalled(const QStringList &files, const QString &client)
    {
        QStringList left;
        QCOMPARE(installedPlugins(&left), QStringList());
        for (const QString &file : files)
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        QVERIFY(!setting().value(QStringLiteral("client_setup")).toObject().value(QStringLiteral("is_installed")).toBool());
        QVERIFY(!QFileInfo::exists(client + QStringLiteral("/uninst.exe")));
        QVERIFY(!QFileInfo::exists(client + QStringLiteral("/bin/kgclient")));
    }

    // Double-clicks the page's button `button` while the program is stopped (SIGSTOP), as a
    // program too busy to answer is, and lets it go on half a second later: both clicks wait for
    // it at the button.
    static bool doubleClickWhileBusy(ProgramRun &run, const QString &button, QString *error)
    {
        const ProbeWindow *page = run.last().window(DemoDriver::kSelect);
        const ProbeWidget *found = page ? page->widget(QStringLiteral("btn_ok"), button) : nullptr;
        if (!found) {
            *error = QStringLiteral("no %1 button").arg(button);
            return false;
        }
        const ProbeWidget target = *found;
        if (!run.sendSignal(SIGSTOP)) {
            *error = QStringLiteral("the program could not be stopped");
            return false;
        }
        const bool clicked = run.doubleClick(target, error);
        ProgramRun::wait(500);
        if (!run.sendSignal(SIGCONT) && clicked) {
            *error = QStringLiteral("the program could not be continued");
            return false;
        }
        return clicked;
    }

    // Waits until the run shows `message` (or fails, or a second progress window shows);
    // `most` is the largest number of progress windows seen at once.
    static bool waitForRunEnd(ProgramRun &run, const QString &message, int *most)
    {
        *most = 0;
        return run.waitFor([&](const ProbeSnapshot &s) {
            int shown = 0;
            for (const ProbeWindow &w : s.windows()) {
                if (w.className == DemoDriver::kProgress)
                    ++shown;
            }
            *most = qMax(*most, shown);
            return shown > 1 || s.windowShowing(DemoDriver::kMessage, QStringLiteral("label_msg"), message)
                || DemoDriver::taskFailed(s);
        }, 120000) && *most == 1 && !DemoDriver::taskFailed(run.last());
    }

private slots:
    void initTestCase()
    {
        // The client's uninstaller takes a second, so the uninstall still runs when the second
        // click comes (as a real uninstaller would).
        qputenv("KESTRELGRID_DEMO_UNINSTALL_PAUSE", "1");
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        QVERIFY2(startSite({}, &error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_driver.reset();
        qunsetenv("KESTRELGRID_DEMO_UNINSTALL_PAUSE");
    }

    void doubleClickDoesWhatOneClickDoes()
    {
        QString error;
        QStringList files;

        // Install: everything offered, the client in its default folder.
        {
            std::unique_ptr<ProgramRun> run = startProgram();
            QVERIFY(run);
            DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"),
                        run.get());
            const ProbeWidget *field = run->last().window(DemoDriver::kSelect)->widget(QStringLiteral("lineEdit_client_path"));
            QVERIFY(field && field->enabled);
            const ProbeWidget fieldTarget = *field;
            DEMO_VERIFY(run->click(fieldTarget, &error) && run->key(QStringLiteral("ctrl+a"), &error)
                            && run->type(QStringLiteral("~/kg"), &error),
                        error, run.get());
            DEMO_VERIFY(run->waitFor([](const ProbeSnapshot &s) {
                            const ProbeWindow *w = s.window(DemoDriver::kSelect);
                            return w && w->text(QStringLiteral("lineEdit_client_path")) == QLatin1String("~/kg");
                        }, 10000),
                        QStringLiteral("the typed folder did not show"), run.get());
            DEMO_VERIFY(m_driver->install(*run, &error, true), error, run.get());
            // The page went on with the folder it shows.
            const ProbeWindow *page = run->last().window(DemoDriver::kSelect);
            if (page)
                QCOMPARE(page->text(QStringLiteral("lineEdit_client_path")), path(QStringLiteral("home/kg")));
            DEMO_VERIFY(m_driver->confirmAndExit(*run, DemoDriver::kInstalled, &error), error, run.get());
        }
        QCOMPARE(installedPlugins(&files), (QStringList{"19.5", "2018", "2019"}));
        const QJsonObject client = setting().value(QStringLiteral("client_setup")).toObject();
        QVERIFY(client.value(QStringLiteral("is_installed")).toBool());
        QCOMPARE(client.value(QStringLiteral("install_path")).toString(), clientDir());
        QVERIFY(QFileInfo::exists(clientDir() + QStringLiteral("/uninst.exe")));
        QVERIFY(QFileInfo::exists(clientDir() + QStringLiteral("/bin/kgclient")));
        QVERIFY(!log().contains(QStringLiteral("Stop setup task")));

        // Reinstall, then Uninstall everything recorded.
        {
            std::unique_ptr<ProgramRun> run = startProgram();
            QVERIFY(run);
            DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"),
                        QStringLiteral("no reinstall question"), run.get());
            DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
            DEMO_VERIFY(m_driver->uninstall(*run, &error, true), error, run.get());
            DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
            DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
        }
        nothingInstalled(files, clientDir());
    }

    // The double-clicks once more, each while the program is busy: one "Installing" window and
    // one "Uninstalling" window, each run to its end.
    void doubleClickWhileBusyStartsOneRun()
    {
        QString error;
        QStringList files;
        int most = 0;
        const QString defaultClient = path(QStringLiteral("appdata/programs/Kestrelgrid/Plugin-client"));
        {
            std::unique_ptr<ProgramRun> run = startProgram();
            QVERIFY(run);
            DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"),
                        run.get());
            DEMO_VERIFY(doubleClickWhileBusy(*run, QStringLiteral("Install"), &error), error, run.get());
            DEMO_VERIFY(waitForRunEnd(*run, DemoDriver::kInstalled, &most),
                        QStringLiteral("%1 progress windows at once, or no success message").arg(most), run.get());
            DEMO_VERIFY(m_driver->confirmAndExit(*run, DemoDriver::kInstalled, &error), error, run.get());
        }
        QCOMPARE(installedPlugins(&files), (QStringList{"19.5", "2018", "2019"}));
        const QJsonObject client = setting().value(QStringLiteral("client_setup")).toObject();
        QVERIFY(client.value(QStringLiteral("is_installed")).toBool());
        QCOMPARE(client.value(QStringLiteral("install_path")).toString(), defaultClient);
        QVERIFY(QFileInfo::exists(defaultClient + QStringLiteral("/uninst.exe")));

        {
            std::unique_ptr<ProgramRun> run = startProgram();
            QVERIFY(run);
            DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"),
                        QStringLiteral("no reinstall question"), run.get());
            DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
            DEMO_VERIFY(doubleClickWhileBusy(*run, QStringLiteral("Uninstall"), &error), error, run.get());
            DEMO_VERIFY(waitForRunEnd(*run, DemoDriver::kUninstalled, &most),
                        QStringLiteral("%1 progress windows at once, or no uninstall message").arg(most), run.get());
            DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
            DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
        }
        nothingInstalled(files, defaultClient);
    }
};

AW_TEST_CLASS(DemoDoubleClickTest)
#include "demodoubleclicktest.moc"
