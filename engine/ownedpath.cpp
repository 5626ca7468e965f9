#include "engine/ownedpath.h"

#include <QDir>
#include <QFileInfo>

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

bool isOwnedPath(const QString &path, const QStringList &folders)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QString file = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const QString parent = QFileInfo(file).path();
    // A folder on the way may be a link that leads elsewhere.
    const QString realParent = QDir(parent).canonicalPath();

    for (const QString &entry : folders) {
        if (entry.isEmpty() || !QDir::isAbsolutePath(entry))
            continue;
        const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(entry));
        if (file.compare(folder, kCase) == 0 || !isWithin(parent, folder))
            continue;
        if (realParent.isEmpty())
            return true; // nothing there to delete
        const QString realFolder = QDir(folder).canonicalPath();
        if (!realFolder.isEmpty() && isWithin(realParent, realFolder))
            return true;
    }
    return false;
}
