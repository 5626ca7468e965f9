// The task manager's lookups for the dialogs: installed records, item names, update decision,
// scan start without plug-ins. Each test runs in a child process of its own (fresh singletons).

#include "engine/paths.h"
#include "engine/pluginandclientmananger.h"
#include "engine/wsconfig.h"
#include "tests/support/fakeapptree.h"
#include "tests/support/isolatedrun.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/sitexmlbuilder.h"
#include "tests/support/testregistry.h"

#include <QFile>
#include <QSignalSpy>
#include <QtTest>

// These tests ask the task manager for the answers the dialogs show, and feed it from two places:
// a setting.json written by hand into the sandbox's data folder, and a site XML parsed into
// WSConfig. Each test puts its input in place first, lets the manager load or scan where the
// answer depends on it, and only then asks. Both WSConfig and the manager are singletons that keep
// what they were given, so a test must not run in a process another one has used. The data
// functions hold the expected answers next to the input that leads to them.
class ManagerLookupsTest : public QObject
{
    Q_OBJECT

private slots:
    void installedRecords();
    void itemNames_data();
    void itemNames();
    void needUpdate_data();
    void needUpdate();
    void scanWithoutPlugins();
};

void ManagerLookupsTest::installedRecords()
{
    AW_RUN_ISOLATED();
    SandboxEnvironment sandbox;
    QVERIFY(sandbox.isValid());
    QVERIFY(QDir().mkpath(dataDir() + QStringLiteral("/local")));
    QFile setting(dataDir() + QStringLiteral("/local/setting.json"));
    QVERIFY(setting.open(QIODevice::WriteOnly));
    // The order is deliberate: "b" comes first and last with versions 1 and 2, so taking the first
    // match would give 1. Maya comes before Blender and "b" before "a", so neither the groups nor
    // the names can pass by keeping the order of the file.
    setting.write(R"({"plugin_setup":[
        {"cg_name":"b","cg_type":"Maya","version":"1","is_installed":true,"install_path":["/x"]},
        {"cg_name":"B","cg_type":"Maya","version":"1","is_installed":true},
        {"cg_name":"a","cg_type":"Maya","version":"1","is_installed":true},
        {"cg_name":"Blender 4","cg_type":"Blender","version":"9","is_installed":true},
        {"cg_name":"b","cg_type":"Maya","version":"2","is_installed":true}]})");
    // QFile buffers what it writes; the manager opens the same file by its path and could find it
    // empty or cut off before this close.
    setting.close();

    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    QVERIFY(manager->initLocalSetting());
    QVERIFY(manager->hasInstalled());

    // A name that two records share: the later record.
    QCOMPARE(manager->getPluginSetupInfo(QStringLiteral("b")).version, QStringLiteral("2"));
    // An unknown name gives a record with an empty name that is not installed, so a caller can ask
    // without checking first.
    QCOMPARE(manager->getPluginSetupInfo(QStringLiteral("nothing")).cg_name, QString());
    QCOMPARE(manager->getPluginSetupInfo(QStringLiteral("nothing")).is_installed, false);

    // Grouped by type in key order, each group sorted by name, case-sensitively.
    const QMap<QString, QList<PluginSetupInfo>> groups = manager->getInstalledPluginMap();
    QCOMPARE(QStringList(groups.keys()), (QStringList{QStringLiteral("Blender"), QStringLiteral("Maya")}));
    QStringList names;
    for (const PluginSetupInfo &info : groups.value(QStringLiteral("Maya")))
        names.append(info.cg_name);
    // Upper case sorts before lower case, so "B" comes before "a"; a case-blind sort would put "a"
    // first. Both "b" records stay in the group, although the lookup by name gives just one of
    // them.
    QCOMPARE(names, (QStringList{QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("b")}));
    QCOMPARE(groups.value(QStringLiteral("Blender")).size(), 1);
}

// Maya and 3ds Max both list the version label "2018"; "2019" is Maya's alone.
void ManagerLookupsTest::itemNames_data()
{
    // "records" is the text between the brackets of the plugin_setup array, empty for no record;
    // the two names are what the label "2018" must become for each plug-in.
    QTest::addColumn<bool>("maxFound");
    QTest::addColumn<QByteArray>("records");
    QTest::addColumn<QString>("mayaName");
    QTest::addColumn<QString>("maxName");

    auto recorded = [](const char *name, const char *type) {
        return QByteArray(R"({"cg_name":")") + name + R"(","cg_type":")" + type
               + R"(","version":"1","is_installed":true})";
    };
    // Without an installed 3ds Max its name only shows what Maya's found version does to it.
    QTest::newRow("label found by one plug-in") << false << QByteArray() << "2018" << "2018 (3ds Max)";
    // With no record to decide who had the label first, neither plug-in keeps it bare.
    QTest::newRow("label found by both") << true << QByteArray() << "2018 (Maya)" << "2018 (3ds Max)";
    // A record alone is enough to take the label: 3ds Max is not found here, yet Maya's item has
    // to give way.
    QTest::newRow("other plug-in recorded the label")
        << false << recorded("2018", "3ds Max") << "2018 (Maya)" << "2018";
    QTest::newRow("found by both, one recorded the label")
        << true << recorded("2018", "3ds Max") << "2018 (Maya)" << "2018";
    QTest::newRow("own record under the label") << false << recorded("2018", "Maya") << "2018" << "2018 (3ds Max)";
    // The item goes on under the name it was recorded with, even though nothing clashes now; under
    // plain "2018" its record would no longer match.
    QTest::newRow("own qualified record, clash gone")
        << false << recorded("2018 (Maya)", "Maya") << "2018 (Maya)" << "2018 (3ds Max)";
    // The type of the record counts, not just its name: a 3ds Max record that happens to be called
    // "2018 (Maya)" does not rename Maya's item.
    QTest::newRow("qualified record of another plug-in")
        << false << recorded("2018 (Maya)", "3ds Max") << "2018" << "2018 (3ds Max)";
}

void ManagerLookupsTest::itemNames()
{
    AW_RUN_ISOLATED();
    QFETCH(bool, maxFound);
    QFETCH(QByteArray, records);
    QFETCH(QString, mayaName);
    QFETCH(QString, maxName);

    SandboxEnvironment sandbox;
    QVERIFY(sandbox.isValid());
    FakeAppTree apps(sandbox.path(QStringLiteral("apps")));
    apps.addInstall(QStringLiteral("Autodesk/Maya2018/bin"), QStringLiteral("maya.bin"));
    apps.addInstall(QStringLiteral("Autodesk/Maya2019/bin"), QStringLiteral("maya.bin"));
    if (maxFound)
        apps.addInstall(QStringLiteral("Autodesk/3dsMax2018"), QStringLiteral("3dsmax.exe"));
    // The versions below name this variable as their envPath, which leads the scan into the fake
    // tree; it has to be set before the scan starts.
    sandbox.set("AW_TEST_CG_ROOT", apps.root().toLocal8Bit());

    QVERIFY(QDir().mkpath(dataDir() + QStringLiteral("/local")));
    QFile setting(dataDir() + QStringLiteral("/local/setting.json"));
    QVERIFY(setting.open(QIODevice::WriteOnly));
    setting.write(R"({"plugin_setup":[)" + records + "]}");
    setting.close();

    SiteXmlBuilder site;
    auto plugin = [](int type, const char *name, const char *keyFile, const QStringList &labels) {
        SiteXmlBuilder::Plugin p;
        p.type = type;
        p.name = QString::fromLatin1(name);
        p.version = QStringLiteral("1");
        p.keyFile = QString::fromLatin1(keyFile);
        // Every version gets the same install folder, "Autodesk", so that folder alone does not
        // tell 2018 from 2019.
        for (const QString &label : labels) {
            SiteXmlBuilder::Version v;
            v.id = label;
            v.cgVersion = label;
            v.envPath = QStringLiteral("AW_TEST_CG_ROOT");
            v.installDir = QStringLiteral("Autodesk");
            p.versions.append(v);
        }
        return p;
    };
    // The numbers 1 and 2 are the keys used below, both in the map of found software and in
    // itemName.
    site.addPlugin(plugin(1, "Maya", "maya.bin", {QStringLiteral("2018"), QStringLiteral("2019")}));
    site.addPlugin(plugin(2, "3ds Max", "3dsmax.exe", {QStringLiteral("2018")}));
    QVERIFY(WSConfig::instance()->parse_site(QString::fromUtf8(site.toXml())));

    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    QVERIFY(manager->initLocalSetting());
    QSignalSpy scanned(manager, &PluginAndClientMananger::scanLocalSoftFinished);
    manager->scanLocalSoft();
    // The signal may already have come during the call, and wait() only returns true for a new
    // one, so the count is looked at first.
    QVERIFY(scanned.count() == 1 || scanned.wait(20000));
    // The names depend on what was found, so a scan that missed a version is caught here and not
    // as a puzzling wrong name below.
    QCOMPARE(manager->getLocalSoftMap().value(1).size(), 2);
    QCOMPARE(manager->getLocalSoftMap().value(2).size(), maxFound ? 1 : 0);

    QCOMPARE(manager->itemName(1, QStringLiteral("2018")), mayaName);
    QCOMPARE(manager->itemName(2, QStringLiteral("2018")), maxName);
    // Nothing else claims "2019", so it stays bare in every row, also where "2018" is qualified.
    QCOMPARE(manager->itemName(1, QStringLiteral("2019")), QStringLiteral("2019"));
}

void ManagerLookupsTest::needUpdate_data()
{
    QTest::addColumn<QString>("enable");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("force");
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("forced");

    // The first three strings go into the site XML as they are; the two flags are the expected
    // needUpdate and isForceUpdate.
    auto row = [](const char *tag, const char *enable, const char *version, const char *force, bool update,
                  bool forced) {
        QTest::newRow(tag) << QString::fromLatin1(enable) << QString::fromLatin1(version)
                           << QString::fromLatin1(force) << update << forced;
    };
    row("newer", "true", "1.0.0.6", "true", true, true);
    row("newer minor", "true", "1.1", "false", true, false);
    // The two answers are independent: an equal version needs no update, yet the force flag is
    // still reported.
    row("same", "true", "1.0.0.5", "true", false, true);
    row("older", "true", "1.0.0.4", "", false, false);
    row("no version", "true", "", "", false, false);
    // Only lower-case "true" counts. Version 2.0 would be newer, so the spelling of enable is all
    // that stops the update.
    row("enable in other case", "True", "2.0", "TRUE", false, false);
    row("disabled", "false", "2.0", "true", false, true);
}

void ManagerLookupsTest::needUpdate()
{
    AW_RUN_ISOLATED();
    QFETCH(QString, enable);
    QFETCH(QString, version);
    QFETCH(QString, force);
    QFETCH(bool, update);
    QFETCH(bool, forced);

    SiteXmlBuilder site;
    // All six values are strings given by position, so swapping enable and force would still
    // compile.
    site.setInstallerUpdate({version, QStringLiteral("setup.exe"), QStringLiteral("installer"), enable, force,
                             QStringLiteral("A new installer")});
    QVERIFY(WSConfig::instance()->parse_site(QString::fromUtf8(site.toXml())));

    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    QCOMPARE(manager->needUpdate(), update);
    QCOMPARE(manager->isForceUpdate(), forced);
}

void ManagerLookupsTest::scanWithoutPlugins()
{
    AW_RUN_ISOLATED();
    SiteXmlBuilder site;
    SiteXmlBuilder::Plugin disabled;
    disabled.type = 3;
    disabled.enable = QStringLiteral("True");
    disabled.name = QStringLiteral("Houdini");
    site.addPlugin(disabled);
    QVERIFY(WSConfig::instance()->parse_site(QString::fromUtf8(site.toXml())));

    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    QSignalSpy finished(manager, &PluginAndClientMananger::scanLocalSoftFinished);
    manager->scanLocalSoft();
    // There is no wait here: with nothing to scan, the signal has to come from within the call
    // itself, which is why the spy is connected before it.
    QCOMPARE(finished.count(), 1);
    QVERIFY(manager->getLocalSoftMap().isEmpty());
}

AW_TEST_CLASS(ManagerLookupsTest)
#include "managerlookupstest.moc"
