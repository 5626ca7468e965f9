/*
 * Turns the installation records on disk into plug-in and client values, carries them through
 * JSON, and puts the difference between two states into words. read() takes a plug-in's file names
 * from a second JSON file that its entry points to, while fromJson() takes them from the saved
 * object, so a snapshot still knows them after that list is deleted. changes() compares two
 * recorded states but also looks at the disk when it is called, so call it while the folders are
 * as the later state left them. Missing or malformed JSON raises no error and ends as empty
 * fields.
 */
#include "demo/driver/demorecords.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A file that cannot be opened, text that does not parse and a top-level array all give an empty
// object, so a sandbox without records reads as nothing installed.
QJsonObject readJson(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A value that is no array gives an empty list. An element that is no string becomes an empty
// string, so the count still matches the array.
QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &v : value.toArray())
        list << v.toString();
    return list;
}

// Folders themselves are not counted, hidden files are: a folder with "a", "sub/b" and "sub/.c"
// gives 3. An empty or missing folder gives 0.
int filesBelow(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return 0;
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// Shortens only paths below the base: with base "/box", "/box/app/x" becomes "app/x", while
// "/other/x" would become "../other/x" and is therefore returned in full.
QString relative(const QString &base, const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("(no folder)");
    const QString rel = QDir(base).relativeFilePath(path);
    return rel.startsWith(QLatin1String("..")) ? path : rel;
}

QString plural(int n, const char *word)
{
    return QStringLiteral("%1 %2%3").arg(n).arg(QLatin1String(word)).arg(n == 1 ? QString() : QStringLiteral("s"));
}

int existing(const QStringList &files)
{
    int n = 0;
    for (const QString &f : files)
        n += QFileInfo::exists(f) ? 1 : 0;
    return n;
}

QString pluginName(const DemoRecords::Plugin &p)
{
    return QStringLiteral("%1 %2 plug-in %3").arg(p.cgType, p.cgName, p.version);
}

QString clientName(const DemoRecords::Client &c)
{
    return QStringLiteral("client %1 %2").arg(c.name, c.version);
}

// Matches on type and name among installed entries; version and folders are not compared, so the
// same plug-in in another version counts as found. The result points into the list and is valid
// only as long as that is unchanged.
const DemoRecords::Plugin *findPlugin(const QList<DemoRecords::Plugin> &list, const DemoRecords::Plugin &p)
{
    for (const DemoRecords::Plugin &q : list) {
        if (q.installed && q.cgType == p.cgType && q.cgName == p.cgName)
            return &q;
    }
    return nullptr;
}

// A plug-in record's fields, as "setting.json" names them; its files come from elsewhere.
DemoRecords::Plugin pluginOf(const QJsonObject &o)
{
    DemoRecords::Plugin p;
    p.cgType = o.value(QStringLiteral("cg_type")).toString();
    p.cgName = o.value(QStringLiteral("cg_name")).toString();
    p.version = o.value(QStringLiteral("version")).toString();
    p.installPaths = strings(o.value(QStringLiteral("install_path")));
    p.fileList = o.value(QStringLiteral("file_list")).toString();
    p.installed = o.value(QStringLiteral("is_installed")).toBool();
    return p;
}

} // namespace

DemoRecords DemoRecords::read(const QString &dataDir)
{
    DemoRecords records;
    const QJsonObject setting = readJson(dataDir + QStringLiteral("/local/setting.json"));
    for (const QJsonValue &v : setting.value(QStringLiteral("plugin_setup")).toArray()) {
        const QJsonObject o = v.toObject();
        Plugin p = pluginOf(o);
        // The key "file_list" has two meanings: in "setting.json" it is the path of a file, and
        // inside that file it is the array of names.
        p.files = strings(readJson(p.fileList).value(QStringLiteral("file_list")));
        records.m_plugins.append(p);
    }
    const QJsonObject c = setting.value(QStringLiteral("client_setup")).toObject();
    records.m_client.name = c.value(QStringLiteral("soft_name")).toString();
    records.m_client.version = c.value(QStringLiteral("version")).toString();
    records.m_client.installPath = c.value(QStringLiteral("install_path")).toString();
    records.m_client.installed = c.value(QStringLiteral("is_installed")).toBool();
    // The client has no file list, so its files are counted on disk now; changes() counts again
    // later to tell how many an uninstall left.
    records.m_client.files = filesBelow(records.m_client.installPath);
    return records;
}

// Plug-in entries reuse the key names of "setting.json" so that pluginOf() can read both forms.
// "files" is an array for a plug-in but a plain count for the client.
QJsonObject DemoRecords::toJson() const
{
    QJsonArray plugins;
    for (const Plugin &p : m_plugins) {
        plugins.append(QJsonObject{{QStringLiteral("cg_type"), p.cgType},
                                   {QStringLiteral("cg_name"), p.cgName},
                                   {QStringLiteral("version"), p.version},
                                   {QStringLiteral("install_path"), QJsonArray::fromStringList(p.installPaths)},
                                   {QStringLiteral("file_list"), p.fileList},
                                   {QStringLiteral("files"), QJsonArray::fromStringList(p.files)},
                                   {QStringLiteral("is_installed"), p.installed}});
    }
    const QJsonObject client{{QStringLiteral("soft_name"), m_client.name},
                             {QStringLiteral("version"), m_client.version},
                             {QStringLiteral("install_path"), m_client.installPath},
                             {QStringLiteral("is_installed"), m_client.installed},
                             {QStringLiteral("files"), m_client.files}};
    return QJsonObject{{QStringLiteral("plugins"), plugins}, {QStringLiteral("client"), client}};
}

DemoRecords DemoRecords::fromJson(const QJsonObject &json)
{
    DemoRecords records;
    for (const QJsonValue &v : json.value(QStringLiteral("plugins")).toArray()) {
        const QJsonObject o = v.toObject();
        Plugin p = pluginOf(o);
        p.files = strings(o.value(QStringLiteral("files")));
        records.m_plugins.append(p);
    }
    const QJsonObject c = json.value(QStringLiteral("client")).toObject();
    records.m_client.name = c.value(QStringLiteral("soft_name")).toString();
    records.m_client.version = c.value(QStringLiteral("version")).toString();
    records.m_client.installPath = c.value(QStringLiteral("install_path")).toString();
    records.m_client.installed = c.value(QStringLiteral("is_installed")).toBool();
    // The saved count is taken over, not counted again, because the folder may have changed since
    // the snapshot.
    records.m_client.files = c.value(QStringLiteral("files")).toInt();
    return records;
}

// Entries recorded as installed in both states give no line, so a plug-in removed and put back
// between the two reads does not show up.
QStringList DemoRecords::changes(const DemoRecords &before, const DemoRecords &after, const QString &base)
{
    QStringList lines;
    for (const Plugin &p : after.m_plugins) {
        if (!p.installed || findPlugin(before.m_plugins, p))
            continue;
        // With 5 files listed and 4 on disk the line reads "5 files (only 4 there)"; the remark is
        // dropped when the numbers agree.
        const int there = existing(p.files);
        lines << QStringLiteral("installed %1: %2%3 into %4, listed in %5")
                     .arg(pluginName(p), plural(p.files.size(), "file"),
                          there == p.files.size() ? QString() : QStringLiteral(" (only %1 there)").arg(there),
                          relative(base, p.installPaths.value(0)), relative(base, p.fileList));
    }
    const Client &c = after.m_client;
    // The folder is part of the client's identity: a move from one folder to another gives an
    // "installed" line here and a "removed" line below.
    if (c.installed && !(before.m_client.installed && before.m_client.installPath == c.installPath))
        lines << QStringLiteral("installed %1: %2 in %3").arg(clientName(c), plural(c.files, "file"),
                                                              relative(base, c.installPath));
    for (const Plugin &p : before.m_plugins) {
        if (!p.installed || findPlugin(after.m_plugins, p))
            continue;
        // The names come from the earlier record, as the later one may no longer list them, and
        // are looked up on disk now: 0 left means that the listed files are gone.
        lines << QStringLiteral("removed %1: %2 of the %3 listed are left, record %4")
                     .arg(pluginName(p))
                     .arg(existing(p.files))
                     .arg(plural(p.files.size(), "file"))
                     .arg(QFileInfo::exists(p.fileList) ? QStringLiteral("and file list kept")
                                                        : QStringLiteral("and file list gone"));
    }
    const Client &old = before.m_client;
    if (old.installed && !(c.installed && c.installPath == old.installPath))
        lines << QStringLiteral("removed %1: %2 left in %3 (%4 before)")
                     .arg(clientName(old), plural(filesBelow(old.installPath), "file"),
                          relative(base, old.installPath))
                     .arg(old.files);
    if (lines.isEmpty())
        lines << QStringLiteral("nothing installed or removed");
    return lines;
}

QStringList DemoRecords::describe(const QString &base) const
{
    QStringList lines;
    for (const Plugin &p : m_plugins) {
        if (p.installed)
            lines << QStringLiteral("%1: %2 in %3").arg(pluginName(p), plural(p.files.size(), "file"),
                                                        relative(base, p.installPaths.value(0)));
    }
    if (m_client.installed)
        lines << QStringLiteral("%1 in %2").arg(clientName(m_client), relative(base, m_client.installPath));
    // Tour::run() in main.cpp looks for exactly this text to learn that nothing is installed, so
    // change both together.
    if (lines.isEmpty())
        lines << QStringLiteral("nothing installed");
    return lines;
}
