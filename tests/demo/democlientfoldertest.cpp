#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/standininstaller.h"
#include "tests/support/testregistry.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <memory>

// The client folder field of the install page in the real window, typed or pasted as a user
// does: a folder whose client folder ("<folder>/Plugin-client") is, holds or lies in the data
// folder, however it is spelt, and a folder with a line break inside are refused on the page
// with a message that says why, and nothing is installed; white space around a folder goes.
// And a client that an earlier run recorded in the data folder is not uninstalled: its
// uninstaller would take the records with its folder. After each run the records are
// compared with the disk.
class DemoClientFolderTest : public DemoProgramFixture
{
    Q_OBJECT

    QString dataParent() const { return path(QStringLiteral("appdata/Kestrelgrid")); }
    QJsonObject setting() const { return DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json")); }
    QJsonObject clientRecord() const { return setting().value(QStringLiteral("client_setup")).toObject(); }

    // A message of the program with OK, and what it says.
    static QString messageText(ProgramRun &run)
    {
        run.waitFor([](const ProbeSnapshot &s) { return s.window(DemoDriver::kMessage); }, 15000);
        const ProbeWindow *message = run.last().window(DemoDriver::kMessage);
        return message ? message->text(QStringLiteral("label_msg")) : QString();
    }

    // OK on the message: the page it came from shows again.
    bool answerOk(ProgramRun &run, const QString &button, QString *error)
    {
        const ProbeWidget ok = *run.last().window(DemoDriver::kMessage)->widget(QStringLiteral("btn_ok"));
        if (!run.click(ok, error))
            return false;
        if (run.waitFor([&button](const ProbeSnapshot &s) { return DemoDriver::selectPage(s, button) && !s.window(DemoDriver::kMessage); },
                        15000))
            return true;
        *error = QStringLiteral("the page did not stay");
        return false;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        QVERIFY2(startSite({}, &error), qPrintable(error));
        QVERIFY(QFile::link(dataParent(), path(QStringLiteral("linked"))));
    }

    void cleanupTestCase() { m_driver.reset(); }

    // "@" stands for the sandbox, "%" for the data folder's parent; `refusal` "data" or
    // "control" when refused, else the client's folder is "<installed>/Plugin-client".
    // "@/linked" leads to "%"; the home folder is "@/home".
    void typedClientFolder_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("installed");
        QTest::newRow("the data folder's parent, a slip of one folder") << "%" << false << "data" << "";
        QTest::newRow("the data folder itself") << "%/Plugin-client" << false << "data" << "";
        QTest::newRow("the data folder's parent through a link") << "@/linked" << false << "data" << "";
        QTest::newRow("the data folder's parent through \"~\" and \"..\"") << "~/../appdata/Kestrelgrid" << false
                                                                        << "data" << "";
        QTest::newRow("a pasted line break inside") << "@/kg\nnext" << true << "control" << "";
        QTest::newRow("spaces around") << "  @/trail  " << false << "" << "@/trail";
        QTest::newRow("a pasted line break at the end") << "@/pasted\n" << true << "" << "@/pasted";
    }

    void typedClientFolder()
    {
        QFETCH(QString, text);
        QFETCH(bool, paste);
        QFETCH(QString, refusal);
        QFETCH(QString, installed);
        text.replace(QLatin1Char('@'), m_sandbox).replace(QLatin1Char('%'), dataParent());
        installed.replace(QLatin1Char('@'), m_sandbox);
        QString error;

        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"),
                    run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("Tolvenar 2.4.0 for Maya"), false, &error), error, run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("Tolvenar 1.3.1 for Houdini"), false, &error), error, run.get());
        DEMO_VERIFY(enterClientFolder(*run, text, paste, &error), error, run.get());
        const ProbeWidget install = *run->last().window(DemoDriver::kSelect)->widget(QStringLiteral("btn_ok"), QStringLiteral("Install"));

        if (!refusal.isEmpty()) {
            DEMO_VERIFY(run->click(install, &error), error, run.get());
            const QString shown = messageText(*run);
            QString expected;
            if (refusal == QLatin1String("data"))
                expected = QStringLiteral("The client cannot be installed in \"%1\": that folder is, holds or lies in the "
                                          "program's data folder \"%2\", where the records of what is installed are kept. "
                                          "Please choose another folder.")
                               .arg(QDir::cleanPath(QString(text).replace(QLatin1Char('~'), m_sandbox + QStringLiteral("/home")))
                                        + QStringLiteral("/Plugin-client"),
                                    dataDir());
            else
                expected = QStringLiteral("The client folder holds a control character (a line break or a tab, perhaps "
                                          "pasted with it). Please enter the folder without it, or choose one with "
                                          "\"Browse..\".");
            DEMO_VERIFY(shown == expected, QStringLiteral("the message says \"%1\"").arg(shown), run.get());
            DEMO_VERIFY(answerOk(*run, QStringLiteral("Install"), &error), error, run.get());
            QCOMPARE(run->last().window(DemoDriver::kSelect)->text(QStringLiteral("lineEdit_client_path")), text);
            DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
            QVERIFY(!clientRecord().value(QStringLiteral("is_installed")).toBool());
            QCOMPARE(clientInstalls(), QStringList());
            QVERIFY(!QFileInfo::exists(dataDir() + QStringLiteral("/Plugin-client")));
            return;
        }

        // Taken without the white space around it: installed, recorded and shown so.
        DEMO_VERIFY(m_driver->install(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmAndExit(*run, DemoDriver::kInstalled, &error), error, run.get());
        const QString clientFolder = installed + QStringLiteral("/Plugin-client");
        QCOMPARE(clientRecord().value(QStringLiteral("install_path")).toString(), clientFolder);
        QCOMPARE(clientInstalls(), QStringList{clientFolder});
        const QString name = QFileInfo(installed).fileName();
        QCOMPARE(QDir(m_sandbox).entryList({QLatin1Char('*') + name + QLatin1Char('*')}, QDir::Dirs), QStringList{name});

        // The next run uninstalls it again, for the rows after this one.
        run = startProgram();
        QVERIFY(run);
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"), QStringLiteral("no reinstall question"),
                    run.get());
        DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->uninstall(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());
        QVERIFY(!clientRecord().value(QStringLiteral("is_installed")).toBool());
        QCOMPARE(clientInstalls(), QStringList());
    }

    // A client that an earlier run recorded in the data folder itself, whose uninstaller removes
    // its own folder as many real ones do: the uninstall page refuses it with a message naming
    // the folder, and uninstalls the plug-ins once it is unchecked; every record stays true.
    void clientRecordedInTheDataFolderIsNotUninstalled()
    {
        QString error;
        {
            std::unique_ptr<ProgramRun> run = startProgram();
            QVERIFY(run);
            DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"),
                        run.get());
            DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error), error, run.get());
            DEMO_VERIFY(m_driver->install(*run, &error), error, run.get());
            DEMO_VERIFY(m_driver->confirmAndExit(*run, DemoDriver::kInstalled, &error), error, run.get());
        }
        // The client in the data folder, recorded as an earlier version did it.
        StandInInstaller::Options options;
        options.uninstallerRemovesFolder = true;
        const QString installer = path(QStringLiteral("client-setup.run"));
        QVERIFY(StandInInstaller::write(installer, options));
        QCOMPARE(QProcess::execute(installer, {QStringLiteral("silent"), dataDir()}), 0);
        QJsonObject records = setting();
        const QJsonObject client{{"soft_name", "Kestrelgrid"},
                                 {"version", "3.2.0"},
                                 {"install_path", dataDir()},
                                 {"uninst_path", dataDir()},
                                 {"is_installed", true}};
        records.insert(QStringLiteral("client_setup"), client);
        QFile file(dataDir() + QStringLiteral("/local/setting.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(records).toJson());
        file.close();
        QStringList pluginFiles;
        for (const QJsonValue &value : records.value(QStringLiteral("plugin_setup")).toArray()) {
            const QJsonArray listed = DemoFiles::readJson(value.toObject().value(QStringLiteral("file_list")).toString())
                                          .value(QStringLiteral("file_list"))
                                          .toArray();
            for (const QJsonValue &listedFile : listed)
                pluginFiles << listedFile.toString();
        }
        QVERIFY(!pluginFiles.isEmpty());

        std::unique_ptr<ProgramRun> run = startProgram();
        QVERIFY(run);
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("reinstall"), QStringLiteral("no reinstall question"),
                    run.get());
        DEMO_VERIFY(m_driver->answerReinstall(*run, &error), error, run.get());
        const ProbeWidget uninstall = *run->last().window(DemoDriver::kSelect)->widget(QStringLiteral("btn_ok"), QStringLiteral("Uninstall"));
        DEMO_VERIFY(run->click(uninstall, &error), error, run.get());
        const QString shown = messageText(*run);
        const QString expected = QStringLiteral("The Kestrelgrid client in \"%1\" is not uninstalled: that folder is, holds "
                                                "or lies in the program's data folder \"%1\", and its uninstaller could "
                                                "delete the records kept there. Uncheck the client to uninstall the rest.")
                                     .arg(dataDir());
        DEMO_VERIFY(shown == expected, QStringLiteral("the message says \"%1\"").arg(shown), run.get());
        DEMO_VERIFY(answerOk(*run, QStringLiteral("Uninstall"), &error), error, run.get());
        QCOMPARE(clientRecord(), client);
        QVERIFY(QFileInfo::exists(dataDir() + QStringLiteral("/uninst.exe")));

        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error), error, run.get());
        DEMO_VERIFY(m_driver->uninstall(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmUninstalled(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->cancel(*run, &error), error, run.get());

        // The plug-ins went, their records with them; the client and its record stay.
        for (const QJsonValue &value : setting().value(QStringLiteral("plugin_setup")).toArray())
            QVERIFY(!value.toObject().value(QStringLiteral("is_installed")).toBool());
        for (const QString &pluginFile : qAsConst(pluginFiles))
            QVERIFY2(!QFileInfo::exists(pluginFile), qPrintable(pluginFile));
        QCOMPARE(clientRecord(), client);
        QCOMPARE(clientInstalls(), QStringList{dataDir()});
    }
};

AW_TEST_CLASS(DemoClientFolderTest)
#include "democlientfoldertest.moc"
