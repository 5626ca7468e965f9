/*
 * Keeps the list of installed plug-ins and the one client record in memory and mirrors them in a
 * JSON file. Loading fills memory from the file, the setters and getters touch memory alone, and
 * the save calls write memory out. A save builds the document anew from memory, so the file has to
 * be loaded first or its earlier records are lost. The two removal calls instead edit the document
 * on disk and leave its other content in place.
 */
#include "engine/settingconfig.h"

#include "engine/paths.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

// The source lines of the log calls below show in the log; keep them where they are.

bool SettingConfig::initConfig()
{
    // A missing file is a normal state and must not reach readJson, whose failure would be
    // reported as an error.
    if (!QFileInfo::exists(m_filePath)) {
        // No installation recorded yet.
        LOGBOOK_INFO("[SettingConfig::initConfig] config file not exist!");
        return true;
    }
    return loadSetupConfig();
}

bool SettingConfig::loadSetupConfig()
{
    QJsonObject document;
    if (!readJson(m_filePath, document)) {
        // Unreadable or not JSON: keep what is in memory.
        LOGBOOK_ERROR("[SettingConfig::loadSetupConfig] config file load failed!");
        return false;
    }

    // A section that is missing or of another type is skipped and the load still succeeds. Array
    // entries are appended without comparing names, so loading a file of two plug-ins twice leaves
    // four records.
    const QJsonValue plugins = document.value(QLatin1String("plugin_setup"));
    if (plugins.isArray()) {
        const QJsonArray list = plugins.toArray();
        for (const QJsonValue &entry : list)
            m_pluginSetupList.append(pluginFromJson(entry.toObject()));
    }
    const QJsonValue client = document.value(QLatin1String("client_setup"));
    if (client.isObject())
        m_clientSetup = clientFromJson(client.toObject());
    return true;
}

// Changes state although it reads like a query: with no installed plug-in and a client whose
// folder is gone, it returns false, getClientSetup() then reports the client as not installed, and
// the next full write stores that.
bool SettingConfig::hasInstalled()
{
    int count = 0;
    for (const PluginSetupInfo &plugin : qAsConst(m_pluginSetupList)) {
        if (plugin.is_installed)
            ++count;
    }
    // The client counts while its uninstaller's folder is there (an empty path names no
    // folder); otherwise it is marked as not installed, in memory only.
    if (m_clientSetup.is_installed) {
        // The empty check has to come first, because QDir takes an empty path as the current
        // directory, which would normally exist.
        if (!m_clientSetup.uninst_path.isEmpty() && QDir(m_clientSetup.uninst_path).exists())
            ++count;
        else
            m_clientSetup.is_installed = false;
    }
    return count > 0;
}

void SettingConfig::setClientSetup(const ClientSetupInfo &info)
{
    m_clientSetup = info;
}

bool SettingConfig::writeSetupConfig()
{
    // A client counts as something to record by its install_path, not by is_installed. With no
    // plug-ins and an empty path the file is left untouched, so emptying it is the job of the
    // removal calls.
    if (m_clientSetup.install_path.isEmpty() && m_pluginSetupList.isEmpty()) {
        m_writeError = QStringLiteral("nothing to record");
        LOGBOOK_ERROR("[SettingConfig::writeSetupConfig] config file write failed!");
        return false;
    }

    QJsonArray plugins;
    for (const PluginSetupInfo &plugin : qAsConst(m_pluginSetupList))
        plugins.append(pluginToJson(plugin));
    // Starts from an empty object, so any key in the file other than these two is dropped.
    QJsonObject document;
    document.insert(QLatin1String("plugin_setup"), plugins);
    document.insert(QLatin1String("client_setup"), clientToJson(m_clientSetup));
    return writeJson(m_filePath, document, &m_writeError);
}

SettingConfig *SettingConfig::instance()
{
    return holder().get();
}

void SettingConfig::destroyInstance()
{
    holder().reset();
}

std::unique_ptr<SettingConfig> &SettingConfig::holder()
{
    // The initialiser runs once per process. After a reset the pointer stays null and is not built
    // again.
    static std::unique_ptr<SettingConfig> config(new SettingConfig);
    return config;
}

// The three-argument arg() fills all places in one pass, so a "%1" inside the data folder's path
// is not replaced again.
SettingConfig::SettingConfig(QObject *parent)
    : SettingConfig(QStringLiteral("%1/%2/%3").arg(dataDir(), QStringLiteral("local"), QStringLiteral("setting.json")),
                    parent)
{
}

SettingConfig::SettingConfig(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
}

SettingConfig::~SettingConfig() = default;

bool SettingConfig::containsPlugin(const QString &name) const
{
    for (const PluginSetupInfo &plugin : m_pluginSetupList) {
        if (plugin.cg_name == name)
            return true;
    }
    return false;
}

void SettingConfig::setPluginSetup(const PluginSetupInfo &info)
{
    for (PluginSetupInfo &plugin : m_pluginSetupList) {
        if (plugin.cg_name == info.cg_name) {
            // Replaced in place, so the record keeps its position in the list and in the file.
            plugin = info;
            return;
        }
    }
    m_pluginSetupList.append(info);
}

QList<PluginSetupInfo> SettingConfig::getPluginSetupList() const
{
    return m_pluginSetupList;
}

QPair<QList<PluginSetupInfo>, ClientSetupInfo> SettingConfig::getSetupConfig() const
{
    return qMakePair(m_pluginSetupList, m_clientSetup);
}

// Absent or mistyped values become empty strings or false. An array entry that is not an object
// therefore gives a record with an empty name.
PluginSetupInfo SettingConfig::pluginFromJson(const QJsonObject &object)
{
    PluginSetupInfo info;
    info.cg_name = object.value(QLatin1String("cg_name")).toString();
    info.cg_type = object.value(QLatin1String("cg_type")).toString();
    info.version = object.value(QLatin1String("version")).toString();
    info.file_list = object.value(QLatin1String("file_list")).toString();
    info.is_installed = object.value(QLatin1String("is_installed")).toBool(false);
    // Folder order is kept, since displayPathOf works from the first entry.
    const QJsonValue paths = object.value(QLatin1String("install_path"));
    if (paths.isArray()) {
        const QJsonArray list = paths.toArray();
        for (const QJsonValue &path : list)
            info.install_path.append(path.toString());
    }
    return info;
}

ClientSetupInfo SettingConfig::clientFromJson(const QJsonObject &object)
{
    ClientSetupInfo info;
    info.install_path = object.value(QLatin1String("install_path")).toString();
    info.version = object.value(QLatin1String("version")).toString();
    info.is_installed = object.value(QLatin1String("is_installed")).toBool(false);
    info.soft_name = object.value(QLatin1String("soft_name")).toString();
    info.uninst_path = object.value(QLatin1String("uninst_path")).toString();
    return info;
}

QJsonObject SettingConfig::pluginToJson(const PluginSetupInfo &info)
{
    // The keys must match those pluginFromJson reads, or the value is lost at the next load.
    QJsonObject object;
    object.insert(QLatin1String("cg_name"), info.cg_name);
    object.insert(QLatin1String("cg_type"), info.cg_type);
    object.insert(QLatin1String("file_list"), info.file_list);
    object.insert(QLatin1String("install_path"), QJsonArray::fromStringList(info.install_path));
    object.insert(QLatin1String("is_installed"), info.is_installed);
    object.insert(QLatin1String("version"), info.version);
    return object;
}

bool SettingConfig::removePluginConfig(const QString &name)
{
    for (int i = 0; i < m_pluginSetupList.size(); ++i) {
        if (m_pluginSetupList.at(i).cg_name == name) {
            // Leaving the loop at once keeps the index valid after the removal; only the first
            // match goes.
            m_pluginSetupList.removeAt(i);
            break;
        }
    }

    QJsonObject document;
    if (!readJson(m_filePath, document, &m_writeError)) {
        LOGBOOK_ERROR("[SettingConfig::removePluginConfig] remove plugin setup config value failed, load file failed!");
        return false;
    }
    // The rest of the document goes back as it was; the file is rewritten even when the
    // name is not recorded.
    const QJsonValue plugins = document.value(QLatin1String("plugin_setup"));
    if (plugins.isArray()) {
        // toArray() gives a separate copy, so the shortened list has to be inserted back below.
        QJsonArray list = plugins.toArray();
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).toObject().value(QLatin1String("cg_name")).toString() == name) {
                list.removeAt(i);
                break;
            }
        }
        document.insert(QLatin1String("plugin_setup"), list);
    }
    return writeJson(m_filePath, document, &m_writeError);
}

bool SettingConfig::removeClientConfig()
{
    // Memory is cleared before the file is read and stays cleared if that fails. The empty
    // install_path makes writeSetupConfig see no client.
    m_clientSetup = ClientSetupInfo();

    QJsonObject document;
    if (!readJson(m_filePath, document, &m_writeError)) {
        LOGBOOK_ERROR("[SettingConfig::removeClientConfig] remove client setup config value failed, load file failed!");
        return false;
    }
    document.remove(QLatin1String("client_setup"));
    return writeJson(m_filePath, document, &m_writeError);
}

ClientSetupInfo SettingConfig::getClientSetup() const
{
    return m_clientSetup;
}

QJsonObject SettingConfig::clientToJson(const ClientSetupInfo &info)
{
    QJsonObject object;
    object.insert(QLatin1String("install_path"), info.install_path);
    object.insert(QLatin1String("is_installed"), info.is_installed);
    object.insert(QLatin1String("soft_name"), info.soft_name);
    object.insert(QLatin1String("uninst_path"), info.uninst_path);
    object.insert(QLatin1String("version"), info.version);
    return object;
}

bool SettingConfig::savePluginSetup(const PluginSetupInfo &info)
{
    // Taken before the change. The copy is cheap, as Qt shares the list's data until
    // setPluginSetup modifies it.
    const QList<PluginSetupInfo> previous = m_pluginSetupList;
    setPluginSetup(info);
    if (writeSetupConfig())
        return true;
    // The whole list goes back, because the call may have either replaced a record or appended
    // one.
    m_pluginSetupList = previous;
    return false;
}

bool SettingConfig::saveClientSetup(const ClientSetupInfo &info)
{
    const ClientSetupInfo previous = m_clientSetup;
    setClientSetup(info);
    // This also fails before any file access when the new install_path is empty and no plug-in is
    // recorded; the previous client is then restored.
    if (writeSetupConfig())
        return true;
    m_clientSetup = previous;
    return false;
}
