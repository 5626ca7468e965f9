/*
 * Fills a sandbox folder from a source folder and works out from an XML site configuration which
 * files are to be served. prepare() copies the application trees, empties the site folder and then
 * reads the configuration; each package or installer named there is packed or copied into the site
 * folder and recorded in m_served. A reported failure ends the run and leaves its text in m_error.
 * siteConfiguration() answers from the bytes kept by that read, so prepare() has to come first.
 */
#include "demo/demosetup.h"

#include "tests/support/sevenzippackage.h"

#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

namespace {

// "<download_path>/<file>" as a clean relative path, or empty when it would leave the folder.
QString servedPath(const QString &downloadPath, const QString &file)
{
    if (file.isEmpty())
        return QString();
    // cleanPath() resolves inner ".." parts first, so checking the start of the result is enough.
    // "a/b" with "../c.7z" becomes "a/c.7z" and passes; "a" with "../../c.7z" becomes "../c.7z"
    // and is refused. An empty download path gives "/c.7z", which is refused as absolute.
    const QString path = QDir::cleanPath(downloadPath + QLatin1Char('/') + file);
    if (path.isEmpty() || QDir::isAbsolutePath(path) || path == QLatin1String("..")
        || path.startsWith(QLatin1String("../")))
        return QString();
    return path;
}

// An attribute that is present but empty counts as missing and yields the fallback too.
QString attributeOr(const QDomElement &e, const char *name, const QString &fallback)
{
    const QString value = e.attribute(QLatin1String(name));
    return value.isEmpty() ? fallback : value;
}

// Looks at direct children only, in document order; an empty tag accepts every element.
QList<QDomElement> childElements(const QDomElement &parent, const QString &tag = QString())
{
    QList<QDomElement> list;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        if (tag.isEmpty() || e.tagName() == tag)
            list.append(e);
    }
    return list;
}

} // namespace

DemoSetup::DemoSetup(const QString &sourceDir, const QString &sandboxDir)
    : m_source(QDir(sourceDir).absolutePath()), m_sandbox(QDir(sandboxDir).absolutePath())
{
}

QString DemoSetup::appsDir() const
{
    return m_sandbox + QLatin1String("/apps");
}

QString DemoSetup::siteDir() const
{
    return m_sandbox + QLatin1String("/site");
}

// Returns false so that a caller can record the message and leave in one statement.
bool DemoSetup::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool DemoSetup::prepare()
{
    // A repeated call starts a new list instead of adding the same files twice.
    m_served.clear();
    if (!QDir().mkpath(m_sandbox))
        return fail(QStringLiteral("cannot create the sandbox %1").arg(m_sandbox));
    if (!copyMissingTree(m_source + QLatin1String("/cg-apps"), appsDir()))
        return false;
    // The folder must be empty before it is filled: QFile::copy() refuses an existing target, so
    // an installer left from an earlier start would make addCopy() fail.
    QDir(siteDir()).removeRecursively();
    if (!QDir().mkpath(siteDir()))
        return fail(QStringLiteral("cannot create %1").arg(siteDir()));
    return readSiteConfiguration();
}

bool DemoSetup::readSiteConfiguration()
{
    const QString path = m_source + QLatin1String("/site/plugin_config.xml");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(path));
    // The bytes are kept as read, so the configuration can be served unchanged, comments and
    // layout included.
    m_config = file.readAll();

    QDomDocument doc;
    QString message;
    int line = 0;
    if (!doc.setContent(m_config, &message, &line))
        return fail(QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(message));
    const QDomElement root = doc.documentElement();

    QStringList packages;
    for (const QDomElement &plugins : childElements(root, QStringLiteral("plugins"))) {
        for (const QDomElement &plugin : childElements(plugins)) {
            const QString pluginPath = plugin.attribute(QStringLiteral("download_path"));
            const QString pluginFile = plugin.attribute(QStringLiteral("plugin_file"));
            // Each version may override the folder and the file name independently. One that sets
            // only plugin_file still takes download_path from its plug-in.
            for (const QDomElement &version : childElements(plugin)) {
                const QString rel = servedPath(attributeOr(version, "download_path", pluginPath),
                                               attributeOr(version, "plugin_file", pluginFile));
                if (rel.isEmpty())
                    return fail(QStringLiteral("%1: a plug-in version names no usable package").arg(path));
                // Versions may share a package, which is then packed and listed once. Packing
                // starts only after all plug-in paths have passed the check.
                if (!packages.contains(rel))
                    packages.append(rel);
            }
        }
    }
    for (const QString &rel : qAsConst(packages)) {
        if (!addPackage(rel))
            return false;
    }

    for (const QDomElement &client : childElements(root, QStringLiteral("client"))) {
        const QString rel = servedPath(client.firstChildElement(QStringLiteral("download_path")).text(),
                                       client.attribute(QStringLiteral("client_file")));
        // addCopy() leaves a precise message in m_error, which is kept. An unusable path sets
        // none, so it gets the general text.
        if (rel.isEmpty() || !addCopy(rel))
            return fail(m_error.isEmpty() ? QStringLiteral("%1: the client names no usable installer").arg(path)
                                          : m_error);
    }
    for (const QDomElement &update : childElements(root, QStringLiteral("installer_update_info"))) {
        const QString rel = servedPath(update.attribute(QStringLiteral("download_path")),
                                       update.attribute(QStringLiteral("file_name")));
        if (rel.isEmpty() || !addCopy(rel))
            return fail(m_error.isEmpty() ? QStringLiteral("%1: the update names no usable installer").arg(path)
                                          : m_error);
    }
    return true;
}

QByteArray DemoSetup::siteConfiguration(bool offerUpdate) const
{
    if (!offerUpdate)
        return m_config;
    QDomDocument doc;
    // These bytes were already parsed by readSiteConfiguration(), so the result is not checked
    // again. Working on a new document leaves m_config untouched for later calls with offerUpdate
    // false.
    doc.setContent(m_config);
    const QDomElement root = doc.documentElement();
    // A QDomElement is a handle to a shared node, so changing the copy in the loop changes doc.
    for (QDomElement e : childElements(root, QStringLiteral("installer_update_info")))
        e.setAttribute(QStringLiteral("enable"), QStringLiteral("true"));
    return doc.toByteArray(2);
}

bool DemoSetup::copyMissingTree(const QString &from, const QString &to)
{
    if (!QFileInfo(from).isDir())
        return fail(QStringLiteral("no folder %1").arg(from));
    // Only files are listed and their folders are made on demand, so an empty source folder does
    // not appear in the target.
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        // Existence alone decides; contents are not compared. A file changed in the source
        // therefore does not reach a sandbox that already has it.
        if (QFileInfo::exists(target))
            continue;
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            return fail(QStringLiteral("cannot copy %1 to %2").arg(source, target));
    }
    return true;
}

bool DemoSetup::addPackage(const QString &relativePath)
{
    // The folder that would hold the archive is what gets packed: "x/tool/tool.7z" is built from
    // the source folder "x/tool".
    const QString folder = m_source + QLatin1Char('/') + QFileInfo(relativePath).path();
    const QString archive = siteDir() + QLatin1Char('/') + relativePath;
    if (!QFileInfo(folder).isDir())
        return fail(QStringLiteral("no package folder %1 for %2").arg(folder, relativePath));
    if (!pack(folder, archive))
        return false;
    // Recorded only once the archive is built, so m_served lists no package that failed.
    m_served.append({relativePath, archive});
    return true;
}

bool DemoSetup::addCopy(const QString &relativePath)
{
    const QString source = m_source + QLatin1Char('/') + relativePath;
    const QString target = siteDir() + QLatin1Char('/') + relativePath;
    if (!QFileInfo(source).isFile())
        return fail(QStringLiteral("no file %1").arg(source));
    if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
        return fail(QStringLiteral("cannot copy %1 to %2").arg(source, target));
    m_served.append({relativePath, target});
    return true;
}

bool DemoSetup::pack(const QString &folder, const QString &archive)
{
    // Asked first, so that a missing program gets a message naming what to install.
    if (!SevenZipPackage::available())
        return fail(QStringLiteral("the program 7zz is missing (Debian package 7zip)"));
    QString error;
    if (!SevenZipPackage::pack(folder, archive, &error))
        return fail(error);
    return true;
}
