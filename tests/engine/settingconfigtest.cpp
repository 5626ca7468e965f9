/*
 * Checks how SettingConfig reads, changes and writes setting.json, with the file placed in a
 * sandbox that init() renews for each run. Tests put raw bytes on disk with store(), act through a
 * SettingConfig, and compare its getters with the bytes that stored() reads back. This shows where
 * memory and file may differ: setters change memory only, writeSetupConfig() rebuilds the file
 * from memory, and the remove calls edit the file at once. LogCapture gathers the log lines for
 * the tests on messages, and FileSizeLimit makes a write fail halfway.
 */
#include "engine/settingconfig.h"
#include "tools/log/ilogbookmanager.h"
#include "tools/log/logcall.h"
#include "tools/log/logcallbacksink.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/sandboxenvironment.h"
#include "tests/support/testregistry.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QtTest>

#include <memory>

namespace {

// Compact JSON with the keys of each object in alphabetical order, the form the config writes.
// Tests compare whole files byte for byte, so added spaces or reordered keys here would break
// them. readsRecords() puts an existing folder where UNINST stands, because the client's presence
// depends on it.
const QByteArray Recorded =
    "{\"client_setup\":{\"install_path\":\"/opt/client\",\"is_installed\":true,\"soft_name\":\"Client\","
    "\"uninst_path\":\"UNINST\",\"version\":\"2.1\"},"
    "\"plugin_setup\":[{\"cg_name\":\"Maya 2018\",\"cg_type\":\"maya\",\"file_list\":\"/d/Maya 2018/file_list.json\","
    "\"install_path\":[\"/a\",\"/b\"],\"is_installed\":true,\"version\":\"1.0\"},"
    "{\"cg_name\":\"Houdini 19\",\"cg_type\":\"houdini\",\"file_list\":\"/d/Houdini 19/file_list.json\","
    "\"install_path\":[\"/h\"],\"is_installed\":true,\"version\":\"1.1\"}]}";

// Gives a record marked as installed, with fields derived from the name: "Maya 2018" gets
// file_list "/d/Maya 2018/file_list.json". Those paths are plain text and need not exist.
PluginSetupInfo plugin(const QString &name, const QString &version, const QStringList &paths = {})
{
    PluginSetupInfo info;
    info.is_installed = true;
    info.cg_name = name;
    info.cg_type = QStringLiteral("type of ") + name;
    info.version = version;
    info.file_list = QStringLiteral("/d/%1/file_list.json").arg(name);
    info.install_path = paths;
    return info;
}

// Keeps the list's order, so one comparison checks both which plugins are there and where they
// stand.
QStringList names(const QList<PluginSetupInfo> &list)
{
    QStringList result;
    for (const PluginSetupInfo &info : list)
        result << info.cg_name;
    return result;
}

// Collects the lines about SettingConfig that the log writer outputs while this is the log's
// sink (the writer's own start lines are left out).
class LogCapture : public LogCallbackSink
{
public:
    // The sink is registered last. The members are built before this body runs, so a line may
    // arrive as soon as the call is made.
    LogCapture()
    {
        auto *log = vireo::logbook::ILogbookManager::instance();
        log->setConsoleEcho(0, false);
        log->setFileOutput(0, false);
        log->startWriter();
        log->setLogCallbackSink(this);
    }
    // The log was given a bare pointer to this object, so it must be cleared before the members go
    // away.
    ~LogCapture() override { vireo::logbook::ILogbookManager::instance()->setLogCallbackSink(nullptr); }

    // The filter leaves out the closing bracket and the colons on purpose of matching:
    // "[SettingConfig" also lets through "[SettingConfigTest::", which the marker in
    // quietWhenAllIsWell() needs.
    void onLogLine(const std::string &line) override
    {
        const QString text = QString::fromStdString(line);
        if (!text.contains(QLatin1String("[SettingConfig")))
            return;
        QMutexLocker lock(&m_mutex);
        m_lines << text;
    }

    // Returns a copy made under the lock, so a test can poll it while the log writer is still
    // adding lines.
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    // Mutable because lines() is const and still has to lock.
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace

class SettingConfigTest : public QObject
{
    Q_OBJECT

private slots:
    // Only the path is prepared here. The file and its folder do not exist until a test calls
    // store() or the config writes.
    void init()
    {
        m_env.reset(new SandboxEnvironment);
        QVERIFY(m_env->isValid());
        m_path = m_env->path("appdata/Kestrelgrid/Plugin-client/local/setting.json");
    }
    void cleanup() { m_env.reset(); }

    // Without a path the config must settle on the same file that the other tests pass in, so the
    // sandbox has to be in place before it is constructed.
    void defaultFileIsUnderTheDataFolder()
    {
        SettingConfig config;
        QCOMPARE(config.filePath(), m_path);
    }

    // A missing file counts as a successful, empty load, and reading must not create it. A file
    // that exists but cannot be parsed is a failure, as unreadableFile() shows.
    void noFile()
    {
        SettingConfig config(m_path);
        QVERIFY(config.initConfig());
        QVERIFY(!config.hasInstalled());
        QVERIFY(config.getPluginSetupList().isEmpty());
        QVERIFY(!config.getClientSetup().is_installed);
        QVERIFY(!QFileInfo::exists(m_path));
    }

    void unreadableFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Zero bytes are not valid JSON, so this fails although a missing file does not.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("plugin_setup=1");
        // Cut in the middle of the document: the records before the cut must not be taken over
        // either.
        QTest::newRow("truncated") << Recorded.left(Recorded.size() / 2);
    }

    void unreadableFile()
    {
        QFETCH(QByteArray, content);
        store(content);
        SettingConfig config(m_path);
        QVERIFY(!config.initConfig());
        QVERIFY(config.getPluginSetupList().isEmpty());
        // A failed load leaves the damaged file as it was, so its content is not lost.
        QCOMPARE(stored(), content);
    }

    void readsRecords()
    {
        // Must exist before initConfig(): the client's recorded true holds only while its
        // uninst_path folder is there.
        QVERIFY(QDir().mkpath(m_env->path("uninst")));
        store(QByteArray(Recorded).replace("UNINST", m_env->path("uninst").toUtf8()));
        SettingConfig config(m_path);
        QVERIFY(config.initConfig());

        const QList<PluginSetupInfo> plugins = config.getPluginSetupList();
        QCOMPARE(names(plugins), QStringList({"Maya 2018", "Houdini 19"}));
        QCOMPARE(plugins.at(0).cg_type, QStringLiteral("maya"));
        QCOMPARE(plugins.at(0).version, QStringLiteral("1.0"));
        QCOMPARE(plugins.at(0).file_list, QStringLiteral("/d/Maya 2018/file_list.json"));
        QCOMPARE(plugins.at(0).install_path, QStringList({"/a", "/b"}));
        QVERIFY(plugins.at(0).is_installed);
        const ClientSetupInfo client = config.getClientSetup();
        QCOMPARE(client.soft_name, QStringLiteral("Client"));
        QCOMPARE(client.install_path, QStringLiteral("/opt/client"));
        QCOMPARE(client.uninst_path, m_env->path("uninst"));
        QCOMPARE(client.version, QStringLiteral("2.1"));
        QVERIFY(client.is_installed);
        QVERIFY(config.containsPlugin("Houdini 19"));
        // Plugin names are matched with their letter case.
        QVERIFY(!config.containsPlugin("houdini 19"));

        const auto both = config.getSetupConfig();
        QCOMPARE(names(both.first), names(plugins));
        QCOMPARE(both.second.soft_name, client.soft_name);

        // Written back from memory, byte for byte.
        QVERIFY(config.writeSetupConfig());
        QCOMPARE(stored(), QByteArray(Recorded).replace("UNINST", m_env->path("uninst").toUtf8()));
    }

    // All of these are valid JSON in an unexpected shape. They must load, with default values in
    // place of what does not fit.
    void oddShapes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("plugins");
        QTest::addColumn<QString>("clientName");

        QTest::newRow("top-level array") << QByteArray("[{\"plugin_setup\":[{}]}]") << 0 << QString();
        // Entries that are not objects still count, each as a plugin with empty fields, so two
        // entries give a list of two.
        QTest::newRow("number and text entries") << QByteArray("{\"plugin_setup\":[3,\"x\"]}") << 2 << QString();
        QTest::newRow("plugin_setup not an array") << QByteArray("{\"plugin_setup\":{\"cg_name\":\"a\"}}") << 0
                                                  << QString();
        QTest::newRow("client_setup not an object")
            << QByteArray("{\"client_setup\":[\"x\"],\"plugin_setup\":[]}") << 0 << QString();
        // Values are not converted: the number 1 as a name becomes empty text, and neither 1 nor
        // the text "true" counts as installed.
        QTest::newRow("wrong value types")
            << QByteArray("{\"client_setup\":{\"soft_name\":7,\"is_installed\":\"true\"},"
                          "\"plugin_setup\":[{\"cg_name\":1,\"is_installed\":1,\"install_path\":[\"/a\",2]}]}")
            << 1 << QString();
        QTest::newRow("extra keys") << QByteArray("{\"extra\":1,\"client_setup\":{\"soft_name\":\"C\",\"more\":2}}")
                                    << 0 << "C";
    }

    void oddShapes()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, plugins);
        QFETCH(QString, clientName);

        store(content);
        SettingConfig config(m_path);
        QVERIFY(config.initConfig());
        const QList<PluginSetupInfo> list = config.getPluginSetupList();
        QCOMPARE(list.size(), plugins);
        for (const PluginSetupInfo &info : list) {
            QCOMPARE(info.cg_name, QString(""));
            QCOMPARE(info.version, QString(""));
            QVERIFY(!info.is_installed);
        }
        // The 2 becomes empty text and keeps its place, so the path list stays two entries long.
        if (QTest::currentDataTag() == QLatin1String("wrong value types"))
            QCOMPARE(list.at(0).install_path, QStringList({"/a", ""}));
        QCOMPARE(config.getClientSetup().soft_name, clientName.isNull() ? QString("") : clientName);
        QVERIFY(!config.getClientSetup().is_installed);
        QVERIFY(!config.hasInstalled());
    }

    // The record says installed, but the folder "gone" is never created, so the getters say not
    // installed. The file keeps its old flag until writeSetupConfig() stores the corrected one.
    void clientPresenceFollowsItsUninstallerFolder()
    {
        // plugin_setup is empty, so the client's flag is the only "is_installed" in the file and
        // the text searches below cannot hit a plugin's.
        store("{\"client_setup\":{\"install_path\":\"/opt/c\",\"is_installed\":true,\"soft_name\":\"C\","
              "\"uninst_path\":\"" + m_env->path("gone").toUtf8() + "\",\"version\":\"1\"},\"plugin_setup\":[]}");
        SettingConfig config(m_path);
        QVERIFY(config.initConfig());
        QVERIFY(!config.hasInstalled());
        QVERIFY(!config.getClientSetup().is_installed);
        QVERIFY(stored().contains("\"is_installed\":true")); // memory only

        QVERIFY(config.writeSetupConfig());
        QVERIFY(stored().contains("\"is_installed\":false"));
        QVERIFY(!stored().contains("\"is_installed\":true"));
    }

    // Qt Test fills this table before init() runs for its rows, so the sandbox path is not known
    // yet. The rows carry "<there>" and the test puts in the real folder.
    void clientCountsWithItsUninstallerFolder_data()
    {
        QTest::addColumn<QString>("uninstPath"); // "<there>": an existing folder
        QTest::addColumn<bool>("installed");
        QTest::newRow("folder there") << "<there>" << true;
        QTest::newRow("folder gone") << "<there>/gone" << false;
        // An empty folder names no uninstaller, not the working folder.
        QTest::newRow("empty folder") << "" << false;
    }

    void clientCountsWithItsUninstallerFolder()
    {
        QFETCH(QString, uninstPath);
        QFETCH(bool, installed);
        QVERIFY(QDir().mkpath(m_env->path("there")));
        SettingConfig config(m_path);
        ClientSetupInfo client;
        client.is_installed = true;
        client.install_path = "/opt/c";
        // replace() changes uninstPath itself and returns it. "<there>/gone" becomes a path below
        // an existing folder, and the empty text stays empty.
        client.uninst_path = uninstPath.replace(QStringLiteral("<there>"), m_env->path("there"));
        // The folder rule applies to a client set in memory too, with no file involved.
        config.setClientSetup(client);
        QCOMPARE(config.hasInstalled(), installed);
        QCOMPARE(config.getClientSetup().is_installed, installed);
    }

    // For a plugin the flag decides: this record has an empty install_path and still counts. The
    // second call replaces the first record, as both have the same name.
    void installedPluginCounts()
    {
        SettingConfig config(m_path);
        PluginSetupInfo notInstalled = plugin("Maya 2018", "1");
        notInstalled.is_installed = false;
        config.setPluginSetup(notInstalled);
        QVERIFY(!config.hasInstalled());
        config.setPluginSetup(plugin("Maya 2018", "1"));
        QVERIFY(config.hasInstalled());
    }

    // The third call takes over the record at index 0 instead of adding one at the end. The paths
    // are replaced, not merged: {"/a"} becomes {"/b", "/c"}.
    void setPluginSetupReplacesByName()
    {
        SettingConfig config(m_path);
        config.setPluginSetup(plugin("Maya 2018", "1.0", {"/a"}));
        config.setPluginSetup(plugin("Houdini 19", "1.0"));
        config.setPluginSetup(plugin("Maya 2018", "2.0", {"/b", "/c"}));
        const QList<PluginSetupInfo> list = config.getPluginSetupList();
        QCOMPARE(names(list), QStringList({"Maya 2018", "Houdini 19"}));
        QCOMPARE(list.at(0).version, QStringLiteral("2.0"));
        QCOMPARE(list.at(0).install_path, QStringList({"/b", "/c"}));
    }

    // With no plugin and a client without install_path there is nothing to record. The write is
    // refused, and a file already there is not replaced by an empty one.
    void writeNeedsSomethingToRecord()
    {
        store("{\"keep\":1}");
        SettingConfig config(m_path);
        ClientSetupInfo client;
        client.soft_name = "C"; // no install_path
        config.setClientSetup(client);
        QVERIFY(!config.writeSetupConfig());
        QCOMPARE(stored(), QByteArray("{\"keep\":1}"));
    }

    // An install_path alone is enough to record a client. Unset fields are written as empty text
    // or false and the empty plugin list as [], so the file has its full set of keys.
    void writeOnlyClient()
    {
        SettingConfig config(m_path);
        ClientSetupInfo client;
        client.install_path = "/opt/c";
        config.setClientSetup(client);
        QVERIFY(config.writeSetupConfig()); // creates the "local" folder too
        QCOMPARE(stored(), QByteArray("{\"client_setup\":{\"install_path\":\"/opt/c\",\"is_installed\":false,"
                                      "\"soft_name\":\"\",\"uninst_path\":\"\",\"version\":\"\"},\"plugin_setup\":[]}"));
    }

    // The write builds the file from the fields held in memory, so keys it does not know are gone
    // afterwards. The remove calls behave differently, see removeKeepsTheRestOfTheFile().
    void writeDropsUnknownKeys()
    {
        store("{\"extra\":1,\"plugin_setup\":[{\"cg_name\":\"Maya 2018\",\"more\":2}]}");
        SettingConfig config(m_path);
        QVERIFY(config.initConfig());
        QVERIFY(config.writeSetupConfig());
        QVERIFY(!stored().contains("extra"));
        QVERIFY(!stored().contains("more"));
    }

    // Removing must clear the record from memory as well as from the file; otherwise the later
    // write would bring "Maya 2018" back. The new plugin goes to the end of the list.
    void uninstallThenInstallInOneRun()
    {
        store(Recorded);
        SettingConfig config(m_path);
        QVERIFY(config.initConfig());
        QVERIFY(config.removePluginConfig("Maya 2018"));
        QVERIFY(!stored().contains("Maya 2018"));
        QCOMPARE(names(config.getPluginSetupList()), QStringList({"Houdini 19"}));

        config.setPluginSetup(plugin("Blender 3", "1.2"));
        QVERIFY(config.writeSetupConfig());
        SettingConfig reread(m_path);
        QVERIFY(reread.initConfig());
        QCOMPARE(names(reread.getPluginSetupList()), QStringList({"Houdini 19", "Blender 3"}));
    }

    // The remove calls take one entry out of the file's own JSON and write the rest back, unknown
    // keys included.
    void removeKeepsTheRestOfTheFile()
    {
        // "extra" goes between "client_setup" and "plugin_setup", its alphabetical place, so the
        // rewritten file can equal this text byte for byte.
        const QByteArray withExtra = QByteArray(Recorded).replace("\"plugin_setup\"", "\"extra\":[1],\"plugin_setup\"");
        store(withExtra);
        SettingConfig config(m_path);
        QVERIFY(config.initConfig());

        // An unknown name: the file is rewritten with the same content.
        QVERIFY(config.removePluginConfig("Nuke 13"));
        QCOMPARE(stored(), withExtra);

        QVERIFY(config.removePluginConfig("Houdini 19"));
        QVERIFY(stored().contains("\"extra\":[1]"));
        QVERIFY(stored().contains("Maya 2018"));
        QVERIFY(!stored().contains("Houdini 19"));

        // The client's whole object leaves the file, and the copy in memory returns to its
        // defaults in the same call.
        QVERIFY(config.removeClientConfig());
        QVERIFY(!stored().contains("client_setup"));
        QVERIFY(stored().contains("Maya 2018"));
        QVERIFY(!config.getClientSetup().is_installed);
        QCOMPARE(config.getClientSetup().soft_name, QString());

        SettingConfig reread(m_path);
        QVERIFY(reread.initConfig());
        QCOMPARE(names(reread.getPluginSetupList()), QStringList({"Maya 2018"}));
        QCOMPARE(reread.getClientSetup().soft_name, QString());
    }

    // With no file to edit the calls return false, yet the plugin is dropped from memory, and no
    // file is created along the way. A false result therefore does not mean that nothing changed.
    void removeWithoutFile()
    {
        SettingConfig config(m_path);
        config.setPluginSetup(plugin("Maya 2018", "1"));
        ClientSetupInfo client;
        client.is_installed = true;
        config.setClientSetup(client);

        QVERIFY(!config.removePluginConfig("Maya 2018"));
        QVERIFY(config.getPluginSetupList().isEmpty());
        QVERIFY(!config.removeClientConfig());
        QVERIFY(!config.getClientSetup().is_installed);
        QVERIFY(!QFileInfo::exists(m_path));
    }

    // Each expected text runs to the end of the log line and includes the place of the call in
    // settingconfig.cpp. Moving a log call there means updating its row here.
    void logLines_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("expected");

        // Logged as information and not as an error, because a missing file is a normal start.
        QTest::newRow("initConfig") << "initConfig"
                                    << " LOG_INFO [SettingConfig::initConfig] config file not exist! settingconfig.cpp:16\r\n";
        QTest::newRow("loadSetupConfig")
            << "loadSetupConfig"
            << " LOG_ERROR [SettingConfig::loadSetupConfig] config file load failed! settingconfig.cpp:27\r\n";
        QTest::newRow("writeSetupConfig")
            << "writeSetupConfig"
            << " LOG_ERROR [SettingConfig::writeSetupConfig] config file write failed! settingconfig.cpp:70\r\n";
        QTest::newRow("removePluginConfig")
            << "removePluginConfig"
            << " LOG_ERROR [SettingConfig::removePluginConfig] remove plugin setup config value failed, load file "
               "failed! settingconfig.cpp:194\r\n";
        QTest::newRow("removeClientConfig")
            << "removeClientConfig"
            << " LOG_ERROR [SettingConfig::removeClientConfig] remove client setup config value failed, load file "
               "failed! settingconfig.cpp:219\r\n";
    }

    // Each branch provokes one message: the single "{" cannot be parsed, the write has nothing to
    // record, and the remove calls find no file.
    void logLines()
    {
        QFETCH(QString, operation);
        QFETCH(QString, expected);

        // Created before the config, so that no message can be missed.
        LogCapture capture;
        SettingConfig config(m_path);
        if (operation == "initConfig") {
            QVERIFY(config.initConfig());
        } else if (operation == "loadSetupConfig") {
            store("{");
            QVERIFY(!config.initConfig());
        } else if (operation == "writeSetupConfig") {
            QVERIFY(!config.writeSetupConfig());
        } else if (operation == "removePluginConfig") {
            QVERIFY(!config.removePluginConfig("Maya 2018"));
        } else {
            QVERIFY(!config.removeClientConfig());
        }
        // The writer may deliver the line later than the call, so the count is polled. Only the
        // end of the line is compared; what the writer puts before the level is left open.
        QTRY_COMPARE(capture.lines().size(), 1);
        QVERIFY2(capture.lines().at(0).endsWith(expected), qPrintable(capture.lines().at(0)));
    }

    // Silence cannot be waited for, so a marker is logged last. It relies on lines arriving in the
    // order they were logged: an earlier SettingConfig line would sit at index 0, and the marker
    // check would fail.
    void quietWhenAllIsWell()
    {
        store(Recorded);
        LogCapture capture;
        SettingConfig config(m_path);
        QVERIFY(config.initConfig());
        QVERIFY(config.writeSetupConfig());
        QVERIFY(config.removePluginConfig("Maya 2018"));
        QVERIFY(config.removeClientConfig());
        const QString marker = QStringLiteral("[SettingConfigTest::quietWhenAllIsWell] marker");
        LOGBOOK_INFO("%s", marker.toLocal8Bit().constData());
        QTRY_COMPARE(capture.lines().size(), 1);
        QVERIFY(capture.lines().at(0).contains(marker));
    }

    // A write that breaks off must leave the previous file whole. This uses a file size limit that
    // the new content exceeds while the old content fits.
    void interruptedWriteKeepsThePreviousFile()
    {
        store(Recorded);
        SettingConfig config(m_path);
        QVERIFY(config.initConfig());
        QStringList folders;
        // Each path has at least 38 characters, so 400 of them need more than 15,000 bytes, far
        // above the limit of 4096.
        for (int i = 0; i < 400; ++i)
            folders << QStringLiteral("/opt/plugins/folder-with-a-long-name-%1").arg(i);
        config.setPluginSetup(plugin("Maya 2018", "9.9", folders));
        {
            // Lives in its own block so that the limit is lifted before the second write below,
            // which needs the full size.
            FileSizeLimit limit(4096);
            if (!limit.isActive())
                QSKIP("cannot lower the file size limit");
            QVERIFY(!config.writeSetupConfig());
        }
        QCOMPARE(stored(), Recorded);
        // Hidden files are listed too, so a partly written temporary file left in the folder would
        // show up here.
        QCOMPARE(QDir(QFileInfo(m_path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"setting.json"});
        // The failed write does not undo the change in memory, so the same object can simply write
        // again.
        QCOMPARE(config.getPluginSetupList().at(0).version, QStringLiteral("9.9"));

        QVERIFY(config.writeSetupConfig());
        SettingConfig reread(m_path);
        QVERIFY(reread.initConfig());
        QCOMPARE(reread.getPluginSetupList().at(0).install_path.size(), 400);
    }

private:
    // Creates the folder if needed and replaces any earlier content. The file is flushed and
    // closed when the helper returns, so a SettingConfig made afterwards reads all of it.
    void store(const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
    }

    // A file that is missing or cannot be opened gives the same empty result as an empty one, so
    // tests on absence ask QFileInfo::exists() instead.
    QByteArray stored() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    std::unique_ptr<SandboxEnvironment> m_env;
    QString m_path;
};

AW_TEST_CLASS(SettingConfigTest)
#include "settingconfigtest.moc"
