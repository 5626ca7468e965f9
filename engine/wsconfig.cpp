/*
 * Reads the connection settings from a local XML file and turns the server's site reply into plain
 * records. init() has to run before requestSiteData(), because the request carries the version,
 * language and zone it sets. The reply comes back through onResultReady(), which has parse_site()
 * fill `siteData` and then emits loadSiteInfoState. The site getters hand out copies taken from
 * `siteData`, so before a successful parse they give empty records.
 */
#include "engine/wsconfig.h"

#include "engine/qdownloadmanager.h"
#include "engine/xmlreader.h"
#include "tools/log/logcall.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QFileInfo>

namespace {

const char kConfigFileName[] = "WSConfig.xml";

// Walks the direct child elements of `parent` in document order.
template <typename F>
void forEachChildElement(const QDomElement &parent, F handle)
{
    for (QDomNode node = parent.firstChild(); !node.isNull(); node = node.nextSibling()) {
        // Text and comment nodes also sit among the children, so without this test the indentation
        // between elements would reach `handle` as null elements.
        if (node.isElement())
            handle(node.toElement());
    }
}

PluginInfo readPlugin(const QDomElement &e)
{
    PluginInfo plugin;
    // A missing or non-numeric type becomes 0, since toInt() gives 0 on failure; the text
    // attributes become empty strings when absent.
    plugin.type = e.attribute(QStringLiteral("type")).toInt(nullptr, 10);
    plugin.enable = e.attribute(QStringLiteral("enable"));
    plugin.name = e.attribute(QStringLiteral("name"));
    plugin.version = e.attribute(QStringLiteral("version"));
    plugin.key_file = e.attribute(QStringLiteral("key_file"));
    plugin.download_path = e.attribute(QStringLiteral("download_path"));
    plugin.plugin_file = e.attribute(QStringLiteral("plugin_file"));
    // Names are split at commas and not trimmed: "a.exe,b.exe" gives two names, while a missing
    // attribute gives a list holding one empty name, not an empty list.
    plugin.processNames = e.attribute(QStringLiteral("process_name")).split(QLatin1Char(','));
    // Each child element counts as a version, whatever its tag. The plug-in's own attributes have
    // to be read before this point, because the versions fall back on them.
    forEachChildElement(e, [&plugin](const QDomElement &v) {
        CgVersionInfo version;
        version.id = v.attribute(QStringLiteral("id"));
        version.enable = v.attribute(QStringLiteral("enable"));
        version.cg_version = v.attribute(QStringLiteral("cg_version"));
        version.download_path = v.attribute(QStringLiteral("download_path"));
        version.plugin_file = v.attribute(QStringLiteral("plugin_file"));
        version.env_path = v.attribute(QStringLiteral("env_path"));
        version.install_dir = v.attribute(QStringLiteral("install_dir"));
        version.search_key_word = v.attribute(QStringLiteral("search_key_word"));
        version.key_file = v.attribute(QStringLiteral("key_file"));
        version.script_in_public_path = v.attribute(QStringLiteral("script_in_public_path"));
        version.reg_path = v.attribute(QStringLiteral("reg_path"));
        version.reg_key = v.attribute(QStringLiteral("reg_key"));
        // An empty attribute counts the same as a missing one. With key_file "a.dll" on the
        // plug-in, a version without its own gets "a.dll", and one that names "b.dll" keeps it.
        // The same holds for the two fields below.
        if (version.key_file.isEmpty())
            version.key_file = plugin.key_file;
        if (version.plugin_file.isEmpty())
            version.plugin_file = plugin.plugin_file;
        if (version.download_path.isEmpty())
            version.download_path = plugin.download_path;
        plugin.versions.append(version);
    });
    return plugin;
}

ClientInfo readClient(const QDomElement &e)
{
    ClientInfo client;
    client.version = e.attribute(QStringLiteral("version"));
    client.name = e.attribute(QStringLiteral("name"));
    client.product = e.attribute(QStringLiteral("product"));
    client.client_file = e.attribute(QStringLiteral("client_file"));
    client.processNames = e.attribute(QStringLiteral("process_name")).split(QLatin1Char(','));
    // Here the values are the text of child elements, not attributes. When a tag is repeated the
    // last one wins, and unknown tags are ignored.
    forEachChildElement(e, [&client](const QDomElement &child) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("download_path")) {
            client.download_path = child.text();
        } else if (tag == QLatin1String("env_path")) {
            client.env_path = child.text();
        } else if (tag == QLatin1String("install_dir")) {
            client.install_dir = child.text();
        } else if (tag == QLatin1String("command")) {
            client.command = child.text();
        } else if (tag == QLatin1String("language")) {
            client.language = child.text();
        } else if (tag == QLatin1String("uninst_extra_client")) {
            // This element carries two values: its text, and a "product" attribute listing keys
            // separated by semicolons, not by commas as in the process names.
            client.uninst_extra_client = child.text();
            client.extraClientKeys = child.attribute(QStringLiteral("product")).split(QLatin1Char(';'));
        }
    });
    return client;
}

CommandsInfo readCommands(const QDomElement &e)
{
    CommandsInfo commands;
    commands.enable = e.attribute(QStringLiteral("enable"));
    // Commands keep their document order. Both enable flags are only stored as text; a disabled
    // command stays in the list, so whoever runs the commands has to check them.
    forEachChildElement(e, [&commands](const QDomElement &child) {
        CommandInfo command;
        command.enable = child.attribute(QStringLiteral("enable"));
        command.command = child.text();
        commands.commands.append(command);
    });
    return commands;
}

InstallerUpdateInfo readInstallerUpdate(const QDomElement &e)
{
    InstallerUpdateInfo info;
    info.version = e.attribute(QStringLiteral("version"));
    info.file_name = e.attribute(QStringLiteral("file_name"));
    info.download_path = e.attribute(QStringLiteral("download_path"));
    info.enable = e.attribute(QStringLiteral("enable"));
    info.force = e.attribute(QStringLiteral("force"));
    forEachChildElement(e, [&info](const QDomElement &child) {
        if (child.tagName() == QLatin1String("content"))
            info.content = child.text();
    });
    return info;
}

} // namespace

WSConfig::WSConfig() = default;

WSConfig *WSConfig::instance()
{
    // Built on the first call and destroyed at process exit; C++ makes this first construction
    // safe when several threads call at once.
    static WSConfig config;
    return &config;
}

QString WSConfig::configFilePath()
{
    QString folder = qEnvironmentVariable("ADDONWRIGHT_CONFIG_DIR");
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath();
    // The application object has to exist before this is called without the environment variable,
    // as applicationDirPath() depends on it.
    return folder + QLatin1Char('/') + QLatin1String(kConfigFileName);
}

bool WSConfig::init()
{
    const QString path = configFilePath();
    // A missing file is a normal start, not an error. A folder with this name passes the test too,
    // but load() then parses its path as XML text and init() returns false.
    if (!QFileInfo::exists(path)) {
        HostUrl = QStringLiteral(AW_DEFAULT_HOST_URL);
        Version = QStringLiteral("1");
        Lang = 1;
        Zone = 1;
        return true;
    }

    XmlReader reader;
    if (!reader.load(path)) {
        LOGBOOK_ERROR("[WSConfig::init] load %s file failed", kConfigFileName);
        return false;
    }
    // Elements are looked up directly under the root. One that is absent leaves its member
    // untouched, so the defaults above are not mixed in: a file without "Lang" leaves a new object
    // at 0, not 1.
    QDomElement e = reader.getElement(QStringLiteral("Version"));
    if (!e.isNull())
        Version = e.text();
    e = reader.getElement(QStringLiteral("HostUrl"));
    if (!e.isNull())
        HostUrl = e.text();
    e = reader.getElement(QStringLiteral("Lang"));
    if (!e.isNull())
        Lang = e.text().toInt(nullptr, 10);
    e = reader.getElement(QStringLiteral("Zone"));
    if (!e.isNull())
        Zone = e.text().toInt(nullptr, 10);
    return true;
}

QString WSConfig::getHostUrl() const
{
    return HostUrl;
}

QString WSConfig::getVersion() const
{
    return Version;
}

int WSConfig::getLang() const
{
    return Lang;
}

int WSConfig::getZone() const
{
    return Zone;
}

void WSConfig::requestSiteData()
{
    // Lives until the process ends; one per request.
    auto *downloader = new QDownloadManager;
    downloader->requestSiteConfig(getVersion(), QStringLiteral("windows"), Lang, Zone);
    // The connection is made after the request starts, so the outcome has to arrive later, from
    // the event loop; a signal emitted during the call above would reach no slot.
    connect(downloader, &QDownloadManager::resultReady, this, &WSConfig::onResultReady);
}

void WSConfig::onResultReady(int flag, const QString &data)
{
    // The text is parsed only when the flag is 0. Both kinds of failure give state 1 and leave the
    // earlier site data as it was, since parse_site() gives up before it touches `siteData`.
    if (flag != 0 || !parse_site(data)) {
        emit loadSiteInfoState(1);
        return;
    }
    // Emitted after `siteData` is filled, so a directly connected slot can already call the
    // getters.
    emit loadSiteInfoState(0);
    LOGBOOK_INFO("[WSConfig::onResultReady] parse site data success");
}

bool WSConfig::parse_site(const QString &data)
{
    // The reply is parsed as text only: a reply naming a local file must not read that file.
    XmlReader reader;
    if (!reader.loadText(data)) {
        // The reason first: the reply's text may fill the next line to its end.
        LOGBOOK_ERROR("[WSConfig::parse_site] xml error at line %d, column %d: %s", reader.errorLine(),
                      reader.errorColumn(), reader.errorMessage().toLocal8Bit().constData());
        // A log line holds at most 8191 bytes, so the head of a long reply is all that shows.
        LOGBOOK_ERROR("[WSConfig::parse_site] load %s file failed",
                      data.left(8192).toLocal8Bit().constData());
        return false;
    }
    const QDomElement root = reader.getRoot();
    if (root.isNull()) {
        LOGBOOK_ERROR("[WSConfig::parse_site] xml root is null");
        return false;
    }

    // Plug-ins from several "plugins" elements are joined in document order, whereas for the other
    // tags the last element replaces earlier ones. Unknown tags are skipped, and a well-formed
    // reply with none of these tags still counts as read.
    forEachChildElement(root, [this](const QDomElement &e) {
        const QString tag = e.tagName();
        if (tag == QLatin1String("plugins")) {
            forEachChildElement(e, [this](const QDomElement &p) { siteData.plugins.append(readPlugin(p)); });
        } else if (tag == QLatin1String("client")) {
            siteData.client = readClient(e);
        } else if (tag == QLatin1String("commands")) {
            siteData.commands = readCommands(e);
        } else if (tag == QLatin1String("installer_update_info")) {
            siteData.installerUpdateInfo = readInstallerUpdate(e);
        }
    });
    return true;
}

InstallerUpdateInfo WSConfig::getInstallerUpdateInfo() const
{
    return siteData.installerUpdateInfo;
}

QList<PluginInfo> WSConfig::getPluginList() const
{
    return siteData.plugins;
}

PluginInfo WSConfig::getPluginInfo(int type) const
{
    // The entry the scan uses: the first enabled one of the type. A type without one is not
    // scanned; its first entry still gives its name.
    const PluginInfo *first = nullptr;
    for (const PluginInfo &plugin : siteData.plugins) {
        if (plugin.type != type)
            continue;
        // The match is exact, so "True" or "1" counts as not enabled. With two entries of type 3,
        // the first "false" and the second "true", the second is returned; if both were "false",
        // the first would be.
        if (plugin.enable == QLatin1String("true"))
            return plugin;
        if (!first)
            first = &plugin;
    }
    return first ? *first : PluginInfo();
}

ClientInfo WSConfig::getClientInfo() const
{
    return siteData.client;
}

CgVersionInfo WSConfig::getCgVersionInfo(int type, const QString &cgVersion) const
{
    // Only the entry chosen by getPluginInfo() is searched, so versions listed under another entry
    // of the same type are not found. The version's own enable flag is not checked, and an unknown
    // type or label gives an empty record.
    const PluginInfo plugin = getPluginInfo(type);
    for (const CgVersionInfo &version : plugin.versions) {
        if (version.cg_version == cgVersion)
            return version;
    }
    return CgVersionInfo();
}
