/*
 * Sets up the temporary directory tree, configuration file and loopback server that one start-up
 * run works against. The constructor starts the server before it writes the configuration, because
 * that file carries the server's base URL. A test then checks isValid(), chooses the site's answer
 * with serveSite(), may record an installed plug-in, and hands environment() to the child process.
 * The folders written here and the variables set there have to name the same places, since that is
 * how the child finds them.
 */
#include "tests/ui/startupfixture.h"

#include "tests/support/testfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

StartupFixture::StartupFixture(const QSslConfiguration &tls)
    : m_server(new HttpTestServer(tls))
{
    // On this early return m_valid stays false and no configuration exists, so a test has to check
    // isValid() before it goes on.
    if (!m_dir.isValid() || !m_server->start())
        return;
    QDir(m_dir.path()).mkpath(QStringLiteral("appdata"));
    QDir(m_dir.path()).mkpath(QStringLiteral("scan"));
    QDir(m_dir.path()).mkpath(QStringLiteral("tmp"));
    writeConfig("<WSConfig><HostUrl>" + m_server->baseUrl().toUtf8()
                + "</HostUrl><Version>1</Version><Lang>1</Lang><Zone>1</Zone></WSConfig>");
    m_valid = true;
}

QString StartupFixture::dataFolder() const
{
    // The constructor creates only "appdata"; the part before "/Kestrelgrid" must equal the
    // APPDATA value in environment().
    return m_dir.filePath(QStringLiteral("appdata/Kestrelgrid/Plugin-client"));
}

QString StartupFixture::tempFolder() const
{
    return m_dir.filePath(QStringLiteral("tmp"));
}

QString StartupFixture::settingPath() const
{
    return dataFolder() + QStringLiteral("/local/setting.json");
}

QByteArray StartupFixture::siteXml(const QByteArray &updateInfo, bool pluginEnabled)
{
    const QByteArray enable = pluginEnabled ? "true" : "false";
    // A name no other test runs: the running-application check would otherwise end the run
    // whenever a test beside it runs a fake "maya.bin".
    const QByteArray process = "kgstartup-" + QByteArray::number(QCoreApplication::applicationPid()) + ".bin";
    // The process id keeps parallel tests apart: process 4321 gets "kgstartup-4321.bin".
    // AW_SCAN_ROOT is the variable that environment() points at the "scan" folder. An empty
    // `updateInfo` leaves the element out, so the site offers no update.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<site>\n"
           "<plugins>\n"
           "  <plugin type=\"1\" enable=\"" + enable + "\" name=\"Maya\" version=\"2.1.0\" key_file=\"maya.bin\""
           " download_path=\"plugins/maya\" plugin_file=\"maya.7z\" process_name=\"" + process + "\">\n"
           "    <version id=\"2018\" enable=\"true\" cg_version=\"Maya 2018\" env_path=\"AW_SCAN_ROOT\""
           " install_dir=\"Autodesk\" search_key_word=\"maya\"/>\n"
           "  </plugin>\n"
           "</plugins>\n"
           "<client version=\"3.0\" name=\"Kestrelgrid\" product=\"kg\" client_file=\"client.run\""
           " process_name=\"kgclient\"><download_path>client</download_path></client>\n"
           + updateInfo + "</site>\n";
}

QByteArray StartupFixture::updateInfo(const QByteArray &version, const QByteArray &force, const QByteArray &fileName,
                                      const QByteArray &content)
{
    // Values are pasted in without XML escaping, so a caller must not pass a bare quote, "&" or
    // "<". A name such as "../evil.run" goes through unchanged, which the refused-name tests need.
    return "<installer_update_info version=\"" + version + "\" file_name=\"" + fileName
           + "\" download_path=\"installer\" enable=\"true\" force=\"" + force + "\"><content>" + content
           + "</content></installer_update_info>\n";
}

void StartupFixture::serveSite(const QByteArray &xml)
{
    // Until this is called the route has no answer and the child's request fails, as initFailed()
    // wants.
    m_server->setRoute("/desktop/vedediz/plugin_config.php", HttpCannedResponse::ok(xml, "application/xml"));
}

void StartupFixture::writeInstalledSetting()
{
    writeSetting("{\"client_setup\":{\"install_path\":\"\",\"is_installed\":false,\"soft_name\":\"\","
                 "\"uninst_path\":\"\",\"version\":\"\"},\"plugin_setup\":[{\"cg_name\":\"Maya 2018\","
                 "\"cg_type\":\"Maya\",\"file_list\":\"x/file_list.json\",\"install_path\":[\"/tmp/x\"],"
                 "\"is_installed\":true,\"version\":\"2.1.0\"}]}");
}

void StartupFixture::writeSetting(const QByteArray &raw)
{
    TestFiles::write(settingPath(), raw);
}

void StartupFixture::writeConfig(const QByteArray &raw)
{
    TestFiles::write(m_dir.filePath(QStringLiteral("config/WSConfig.xml")), raw);
}

QProcessEnvironment StartupFixture::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("APPDATA"), m_dir.filePath(QStringLiteral("appdata")));
    env.insert(QStringLiteral("ADDONWRIGHT_CONFIG_DIR"), m_dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("AW_SCAN_ROOT"), m_dir.filePath(QStringLiteral("scan")));
    // Per-user files go into the temporary directory too, so a run neither reads nor changes the
    // real user's settings.
    env.insert(QStringLiteral("HOME"), m_dir.path());
    env.insert(QStringLiteral("TMPDIR"), tempFolder());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("xdg-config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("xdg-data")));
    return env;
}
