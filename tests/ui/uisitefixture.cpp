#include "tests/ui/uisitefixture.h"

#include "engine/paths.h"
#include "engine/pluginandclientmananger.h"
#include "engine/wsconfig.h"
#include "progress/progressmanager.h"
#include "tests/support/loglinecapture.h"
#include "tests/support/sevenzippackage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QUrl>

namespace {

// The process id keeps names apart when several test processes run at once: base "kgmaya",
// extension ".bin" and id 4711 give "kgmaya-4711.bin".
QString withPid(const char *base, const char *extension)
{
    return QStringLiteral("%1-%2%3")
        .arg(QLatin1String(base))
        .arg(QCoreApplication::applicationPid())
        .arg(QLatin1String(extension));
}

SiteXmlBuilder::Version version(const char *id, const QString &label, const QString &file, const char *dir)
{
    // envPath takes the name of an environment variable, not a folder. The constructor sets
    // AW_UI_APPS to the root of the fake tree, and dir is a top folder in it, such as "Autodesk".
    SiteXmlBuilder::Version v;
    v.id = QString::fromLatin1(id);
    v.cgVersion = label;
    v.pluginFile = file;
    v.envPath = QStringLiteral("AW_UI_APPS");
    v.installDir = QString::fromLatin1(dir);
    return v;
}

// An Autodesk plug-in whose versions carry the labels, with ids counted up from firstYear;
// version id N downloads kg_<short>N.7z from plugins/<short>.
SiteXmlBuilder::Plugin autodeskPlugin(int type, const char *name, const char *pluginVersion, const char *keyFile,
                                      const char *shortName, const QStringList &labels, int firstYear)
{
    SiteXmlBuilder::Plugin plugin;
    plugin.type = type;
    plugin.name = QString::fromLatin1(name);
    plugin.version = QString::fromLatin1(pluginVersion);
    plugin.keyFile = QString::fromLatin1(keyFile);
    plugin.downloadPath = QStringLiteral("plugins/%1").arg(QLatin1String(shortName));
    int year = firstYear;
    for (const QString &label : labels) {
        // With firstYear 2018, two labels give ids 2018 and 2019 and files kg_maya2018.7z and
        // kg_maya2019.7z. The labels are not parsed, so the caller keeps their years in step with
        // firstYear.
        const QByteArray id = QByteArray::number(year++);
        plugin.versions << version(
            id.constData(), label, QStringLiteral("kg_%1%2.7z").arg(QLatin1String(shortName), QLatin1String(id)),
            "Autodesk");
    }
    return plugin;
}

} // namespace

UiSiteFixture::UiSiteFixture()
{
    LogLineCapture::instance();
    // The manager is shared by the whole process while fixtures come and go, so the static flag
    // lets only the first fixture start it.
    static bool progressStarted = false;
    if (!progressStarted) {
        ProgressManager::instance()->start();
        progressStarted = true;
    }

    apps.reset(new FakeAppTree(sandbox.path(QStringLiteral("apps"))));
    maya2018 = apps->addInstall(QStringLiteral("Autodesk/Maya2018/bin"), QStringLiteral("maya.bin"));
    maya2019 = apps->addInstall(QStringLiteral("Autodesk/Maya2019/bin"), QStringLiteral("maya.bin"));
    nuke7011 = apps->addInstall(QStringLiteral("Foundry/Nuke7011"), QStringLiteral("nuke.bin"));
    nuke7012 = apps->addInstall(QStringLiteral("Foundry/Nuke7012"), QStringLiteral("nuke.bin"));
    // Nuke 7013 is installed twice, in x and y side by side, whereas 7011 and 7012 have one folder
    // each.
    nuke7013x = apps->addInstall(QStringLiteral("Foundry/Nuke7013/x"), QStringLiteral("nuke.bin"));
    nuke7013y = apps->addInstall(QStringLiteral("Foundry/Nuke7013/y"), QStringLiteral("nuke.bin"));
    sandbox.set("AW_UI_APPS", apps->root().toLocal8Bit());

    programsRoot = sandbox.path(QStringLiteral("programs"));
    QDir().mkpath(programsRoot);
    sandbox.set("AW_UI_PROGRAMS", programsRoot.toLocal8Bit());

    clientRunLog = sandbox.path(QStringLiteral("client-runs.log"));
    // The same name is the client's processName in standardSite(); change both together.
    installer.clientProgram = QStringLiteral("kgclient");
    installer.clientRunLog = clientRunLog;

    mayaProcess = withPid("kgmaya", ".bin");
    nukeProcess = withPid("kgnuke", ".exe");
    houdiniProcess = withPid("kghoudini", "");
}

UiSiteFixture::~UiSiteFixture()
{
    // The body runs before members are destroyed, so the processes are ended while the sandbox
    // holding their executables still exists.
    for (auto &process : processes) {
        process->kill();
        process->waitForFinished(5000);
    }
}

SiteXmlBuilder::Plugin UiSiteFixture::mayaPlugin(const QStringList &labels) const
{
    SiteXmlBuilder::Plugin maya = autodeskPlugin(1, "Maya", "5.1", "maya.bin", "maya", labels, 2018);
    maya.processName = mayaProcess;
    return maya;
}

SiteXmlBuilder::Plugin UiSiteFixture::maxPlugin(const QStringList &labels, int firstYear) const
{
    return autodeskPlugin(2, "Max", "2.0", "3dsmax.exe", "max", labels, firstYear);
}

SiteXmlBuilder UiSiteFixture::standardSite() const
{
    SiteXmlBuilder site;

    site.addPlugin(mayaPlugin({QStringLiteral("Maya 2018"), QStringLiteral("Maya 2019")}));

    // The constructor installs no 3dsmax.exe, so Max is offered by the site without a copy in the
    // fake tree.
    site.addPlugin(maxPlugin({QStringLiteral("Max 2020")}, 2020));

    SiteXmlBuilder::Plugin nuke;
    nuke.type = 3;
    nuke.name = QStringLiteral("Nuke");
    nuke.version = QStringLiteral("1.4");
    nuke.keyFile = QStringLiteral("nuke.bin");
    nuke.downloadPath = QStringLiteral("plugins/nuke");
    // A comma-separated list of two names. The fixture prepares only the second for use, so a
    // match has to come from an entry after the first.
    nuke.processName = QStringLiteral("kg-none.exe,") + nukeProcess;
    for (const char *id : {"7011", "7012", "7013"}) {
        const QString label = QStringLiteral("Nuke %1").arg(QLatin1String(id));
        nuke.versions << version(id, label, QStringLiteral("kg_nuke%1.7z").arg(QLatin1String(id)), "Foundry");
    }
    site.addPlugin(nuke);

    SiteXmlBuilder::Plugin houdini;
    houdini.type = 4;
    // Houdini is the entry with enable set to "false"; its key file and download path keep the
    // builder's defaults.
    houdini.enable = QStringLiteral("false");
    houdini.name = QStringLiteral("Houdini");
    houdini.version = QStringLiteral("0.9");
    houdini.processName = houdiniProcess;
    houdini.versions << version("1900", QStringLiteral("Houdini 19"), QStringLiteral("kg_houdini.7z"), "SideFX");
    site.addPlugin(houdini);

    SiteXmlBuilder::Client client;
    client.version = QStringLiteral("3.2.1");
    client.name = QStringLiteral("KGClient");
    client.clientFile = QStringLiteral("kg_setup.exe");
    client.processName = QStringLiteral("kgclient");
    client.downloadPath = QStringLiteral("client");
    client.envPath = QStringLiteral("AW_UI_PROGRAMS");
    client.installDir = QStringLiteral("Kestrelgrid");
    client.command = QStringLiteral("--quiet");
    client.language = QStringLiteral("en");
    site.setClient(client);
    return site;
}

bool UiSiteFixture::writeSettings(const QByteArray &json) const
{
    const QString path = QDir(dataDir()).filePath(QStringLiteral("local/setting.json"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncating drops the settings of an earlier call, and a short write counts as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(json) == json.size();
}

bool UiSiteFixture::prepare(const SiteXmlBuilder &site)
{
    if (!sandbox.isValid() || !server.start()) {
        qWarning("sandbox or server not ready");
        return false;
    }
    // The base URL is taken after the server has started, and it goes into the configuration file
    // below.
    hostUrl = server.baseUrl() + QStringLiteral("/client");

    const QString configDir = sandbox.path(QStringLiteral("config"));
    QDir().mkpath(configDir);
    QFile config(QDir(configDir).filePath(QStringLiteral("WSConfig.xml")));
    if (!config.open(QIODevice::WriteOnly))
        return false;
    config.write("<config><Version>1</Version><HostUrl>" + hostUrl.toUtf8()
                 + "</HostUrl><Lang>1</Lang><Zone>1</Zone></config>\n");
    config.close();
    sandbox.set("ADDONWRIGHT_CONFIG_DIR", configDir.toLocal8Bit());
    // The path begins with the "/client" that hostUrl ends in. The XML is produced here, so later
    // changes to the builder do not reach the server.
    server.setRoute("/client/desktop/vedediz/plugin_config.php", HttpCannedResponse::ok(site.toXml(), "application/xml"));
    return true;
}

bool UiSiteFixture::start(const SiteXmlBuilder &site)
{
    if (!prepare(site))
        return false;
    PluginAndClientMananger *manager = PluginAndClientMananger::instance();
    if (!manager->initLocalSetting()) {
        qWarning("setting.json was not loaded");
        return false;
    }
    WSConfig *ws = WSConfig::instance();
    if (!ws->init()) {
        qWarning("WSConfig.xml was not read");
        return false;
    }
    // The spy is connected before the request, so a quick answer is not missed.
    QSignalSpy loaded(ws, &WSConfig::loadSiteInfoState);
    ws->requestSiteData();
    // A first argument of 0 counts as loaded. When the wait times out, the || stops before first()
    // would be called on an empty spy.
    if (!loaded.wait(10000) || loaded.first().first().toInt() != 0) {
        qWarning("the site configuration was not loaded");
        return false;
    }
    QSignalSpy scanned(manager, &PluginAndClientMananger::scanLocalSoftFinished);
    manager->scanLocalSoft();
    // wait() returns true only for a new signal, so a scan that finished inside the call is
    // recognised by the spy already holding an entry.
    if (scanned.isEmpty() && !scanned.wait(20000)) {
        qWarning("the scan did not finish");
        return false;
    }
    return true;
}

// Keys are paths inside the package. The label is written into both files, so a test can tell from
// the contents which version was installed.
QMap<QString, QByteArray> UiSiteFixture::packageFiles(const QString &label)
{
    return {
        {QStringLiteral("kg_plugin.py"), "print('kestrelgrid for " + label.toUtf8() + "')\n"},
        {QStringLiteral("plugin/scripts/kg_tool.mel"), "global proc kgTool() {}\n// " + label.toUtf8() + "\n"},
    };
}

// An unreadable file and an empty one both give an empty array.
QByteArray UiSiteFixture::fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray UiSiteFixture::routeOf(const QString &url)
{
    // Scheme, host and query are dropped, and the path stays encoded as in a request line: a space
    // remains %20.
    return QUrl(url).path(QUrl::FullyEncoded).toUtf8();
}

bool UiSiteFixture::servePackage(const SetupItem &item)
{
    // Stage folder and archive are named after the item, which keeps the files of different
    // packages apart.
    const QString stage = sandbox.path(QStringLiteral("stage/") + item.name);
    const QString archive = sandbox.path(QStringLiteral("packages/") + item.name + QStringLiteral(".7z"));
    QString error;
    if (!SevenZipPackage::packFiles(packageFiles(item.name), stage, archive, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    server.setRoute(routeOf(item.downloadUrl), HttpCannedResponse::ok(fileBytes(archive)));
    return true;
}

void UiSiteFixture::serveInstaller(const SetupItem &item)
{
    // The script is made from the installer's settings at this moment; a test that changes them
    // has to do so first or call this again.
    server.setRoute(routeOf(item.downloadUrl), HttpCannedResponse::ok(StandInInstaller::script(installer)));
}

bool UiSiteFixture::startProcessNamed(const QString &name)
{
    const QString path = sandbox.path(QStringLiteral("bin/") + name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A copy of sleep under the wanted name gives a harmless process with that name. QFile::copy()
    // does not overwrite, so a second call with the same name returns false.
    if (!QFile::copy(QStringLiteral("/bin/sleep"), path))
        return false;
    // The process is stored before it starts, so the destructor also covers one that fails to
    // start in time.
    processes.emplace_back(new QProcess);
    processes.back()->start(path, {QStringLiteral("60")});
    return processes.back()->waitForStarted(5000);
}
