/*
 * Runs one install of the program against a changed copy of the demo's source tree. initTestCase()
 * prepares it once, in an order that matters: sandbox and display first, then the copied and
 * edited files, and last the site, which is pointed at the copy with --source and so has to find
 * it complete. The test slot then drives the pages through m_driver and compares three traces of
 * the run: setting.json, the scripts folders and what the site printed.
 */
#include "demofiles.h"
#include "demoprogramfixture.h"
#include "tests/support/testfiles.h"
#include "tests/support/testregistry.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <memory>

// The real program against the demo site whose configuration lists a disabled, older Maya
// plug-in (2.3.0, a package of its own, only Maya 2018) before the enabled one (2.4.0): the page,
// the packages installed and the records all follow the enabled entry.
namespace {

const QString kMayaGroup = QStringLiteral("Tolvenar 2.4.0 for Maya");
const QString kHoudiniGroup = QStringLiteral("Tolvenar 1.3.1 for Houdini");

// Ends with a line break and four spaces, so the enabled element it pushes down starts on a line
// of its own, indented. Version 2018 is also one of the two the enabled entry must install, so a
// mix-up of the entries would show in its record.
const char kDisabledMaya[] =
    "<plugin type=\"1\" enable=\"false\" name=\"Maya\" version=\"2.3.0\" key_file=\"userSetup.mel\"\n"
    "            download_path=\"plugins/maya-old\" plugin_file=\"tolvenar-maya-2.3.0.7z\"\n"
    "            process_name=\"maya.bin,maya\">\n"
    "      <version id=\"2018\" enable=\"true\" cg_version=\"2018\" env_path=\"KESTRELGRID_DEMO_APPS\"\n"
    "               install_dir=\"maya\" search_key_word=\"\" key_file=\"\" script_in_public_path=\"false\"\n"
    "               reg_path=\"\" reg_key=\"\"/>\n"
    "    </plugin>\n    ";

} // namespace

class DemoSiteEntriesTest : public DemoProgramFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(startSandboxAndDisplay(&error), qPrintable(error));
        // The demo's own files, with the disabled entry put before the enabled Maya.
        const QString source = path(QStringLiteral("source"));
        const QString demo = QStringLiteral(AW_SOURCE_DIR "/demo");
        for (const char *folder : {"site", "plugins", "cg-apps", "client", "installer"})
            QVERIFY(DemoFiles::copyTree(demo + QLatin1Char('/') + QLatin1String(folder), source + QLatin1Char('/') + QLatin1String(folder)));
        const QString configPath = source + QStringLiteral("/site/plugin_config.xml");
        QByteArray config = DemoFiles::readFile(configPath);
        // A plain text search, so it depends on the attribute order and spacing of
        // plugin_config.xml. A missing match gives -1, and insert() needs a real position, so the
        // check below stops the test first.
        const int enabled = config.indexOf("<plugin type=\"1\" enable=\"true\"");
        QVERIFY(enabled > 0);
        config.insert(enabled, kDisabledMaya);
        QVERIFY(TestFiles::write(configPath, config));
        // The marker of the disabled package: enabledEntryInstalled() looks for this name in the
        // scripts folders.
        QVERIFY(TestFiles::write(source + QStringLiteral("/plugins/maya-old/tolvenar_old.mel"), "// 2.3.0\n"));
        QVERIFY2(startSite({QStringLiteral("--source"), source}, &error), qPrintable(error));
    }

    void cleanupTestCase() { m_driver.reset(); }

    void enabledEntryInstalled()
    {
        QString error;
        std::unique_ptr<ProgramRun> run = m_driver->startProgram(&error);
        QVERIFY2(run, qPrintable(error));
        DEMO_VERIFY(m_driver->waitForFirstPage(*run) == QLatin1String("install"), QStringLiteral("no install page"), run.get());
        const ProbeWindow *page = run->last().window(DemoDriver::kSelect);
        // The group title holds the version, so a page built from the 2.3.0 entry has no box with
        // this text.
        QVERIFY2(page->widgetOfClass(QStringLiteral("QCheckBox"), kMayaGroup), qPrintable(run->last().describe()));

        // The Maya plug-ins alone.
        DEMO_VERIFY(m_driver->setChecked(*run, kHoudiniGroup, false, &error), error, run.get());
        DEMO_VERIFY(m_driver->setChecked(*run, QStringLiteral("checkBox_client"), false, &error), error, run.get());
        DEMO_VERIFY(m_driver->install(*run, &error), error, run.get());
        DEMO_VERIFY(m_driver->confirmAndExit(*run, DemoDriver::kInstalled, &error), error, run.get());
        QCOMPARE(run->exitCode(), 0);

        // Both versions recorded with the enabled entry's version, its files in place, and the
        // disabled entry's package never fetched.
        const QJsonObject setting = DemoFiles::readJson(dataDir() + QStringLiteral("/local/setting.json"));
        QSet<QString> names;
        const QString source = QStringLiteral(AW_SOURCE_DIR "/demo/plugins/maya");
        for (const QJsonValue &value : setting.value(QStringLiteral("plugin_setup")).toArray()) {
            const QJsonObject plugin = value.toObject();
            const QString name = plugin.value(QStringLiteral("cg_name")).toString();
            names.insert(name);
            QCOMPARE(plugin.value(QStringLiteral("version")).toString(), QStringLiteral("2.4.0"));
            QCOMPARE(plugin.value(QStringLiteral("is_installed")).toBool(), true);
            const QString scripts = path(QStringLiteral("apps/maya/%1/scripts").arg(name));
            for (const QString &rel : DemoFiles::filesBelow(source))
                QCOMPARE(DemoFiles::readFile(scripts + QLatin1Char('/') + rel), DemoFiles::readFile(source + QLatin1Char('/') + rel));
            QVERIFY(!QFileInfo::exists(scripts + QStringLiteral("/tolvenar_old.mel")));
        }
        // Catches what the loop can't: with an empty plugin_setup no record would be compared, and
        // the set would be empty.
        QCOMPARE(names, (QSet<QString>{QStringLiteral("2018"), QStringLiteral("2019")}));
        // Shows that the site does print the package it serves, without which the next check would
        // pass on any output.
        QVERIFY(m_site.output().contains("tolvenar-maya-2.4.0.7z"));
        QVERIFY(!m_site.output().contains("tolvenar-maya-2.3.0.7z"));
    }
};

AW_TEST_CLASS(DemoSiteEntriesTest)
#include "demositeentriestest.moc"
