#include "engine/ownedpath.h"

#include "engine/placeresolver.h"
#include "platform/filesystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

#ifdef Q_OS_WIN
const Qt::CaseSensitivity kCase = Qt::CaseInsensitive;
#else
const Qt::CaseSensitivity kCase = Qt::CaseSensitive;
#endif

// `path` is `folder` or lies below it; both clean and absolute.
bool isWithin(const QString &path, const QString &folder)
{
    if (path.compare(folder, kCase) == 0)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix, kCase);
}

} // namespace

QString placePath(const QString &path)
{
    const QString native = QDir::fromNativeSeparators(path);
    if (native.isEmpty() || !QDir::isAbsolutePath(native))
        return QString();
    return QDir::cleanPath(native);
}

QStringList placePaths(const QStringList &folders)
{
    QStringList places;
    for (const QString &folder : folders) {
        const QString place = placePath(folder);
        const QString entry = place.isEmpty() ? folder : place;
        if (!places.contains(entry))
            places.append(entry);
    }
    return places;
}

bool isOwnedPath(const QString &path, const QStringList &folders)
{
    PlaceResolver places;
    return isOwnedPath(path, folders, places);
}

bool isOwnedPath(const QString &path, const QStringList &folders, PlaceResolver &places)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    // The folder the file is in, as the file system says: a link on the way leads where it leads,
    // a name in other letters on a case-blind file system is the name its folder holds. The file's
    // own name is not looked up: which folder holds it does not depend on it.
    const QString placed = placePath(path);
    const QString parent = places.folder(placed.left(std::max(1, int(placed.lastIndexOf(QLatin1Char('/'))))));
    for (const QString &entry : folders) {
        if (!entry.isEmpty() && QDir::isAbsolutePath(entry) && isWithin(parent, places.folder(entry)))
            return true;
    }
    return false;
}

namespace {

// Walks the source tree's folders and the target's counterparts that exist.
QString firstLinkOut(const QString &source, const QString &target, const QStringList &folders, QSet<QString> &seen)
{
    std::vector<platform::FolderEntry> entries;
    int error = 0;
    if (!platform::listFolder(QFile::encodeName(source).toStdString(), entries, error))
        return QString(); // the copy reports a folder it cannot read
    for (const platform::FolderEntry &entry : entries) {
        if (!entry.isDir)
            continue;
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry.name));
        const QString targetFolder = target + QLatin1Char('/') + name;
        const platform::EntryKind kind = platform::entryKind(QFile::encodeName(targetFolder).toStdString());
        if (kind != platform::EntryKind::Folder && kind != platform::EntryKind::Other)
            continue; // made by the copy, or no folder: nothing to go through
        const QString real = QDir(targetFolder).canonicalPath();
        if (real.isEmpty())
            continue; // a link that leads nowhere: the copy cannot make the folder
        // The uninstall's own test, for a file in that folder.
        if (!isOwnedPath(targetFolder + QStringLiteral("/file"), folders))
            return targetFolder;
        if (seen.contains(real))
            continue;
        seen.insert(real);
        const QString found = firstLinkOut(source + QLatin1Char('/') + name, targetFolder, folders, seen);
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

} // namespace

QString linkLeadingOut(const QString &sourceFolder, const QString &targetFolder, const QStringList &folders)
{
    QSet<QString> seen;
    return firstLinkOut(sourceFolder, QDir::cleanPath(targetFolder), folders, seen);
}
