/*
 * Turns a path into one agreed spelling by walking it from the root down: each folder part is
 * looked up on disk, links are replaced by their targets, and names take the spelling the folder
 * lists. file() and folder() both rest on resolveFolder(), which calls itself for the parent
 * first; file() treats the last name apart so that a link there stays. Two hashes shared by the
 * calls keep resolved folders and folder listings until forget() empties them, so later disk
 * changes go unnoticed.
 */
#include "engine/placeresolver.h"

#include "engine/ownedpath.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Links followed in one path at most: more is a loop.
const int maxLinks = 40;

QString join(const QString &folder, const QString &name)
{
    // Without the root case, "/" and "usr" would give "//usr" instead of "/usr".
    return folder == QLatin1String("/") ? QLatin1Char('/') + name : folder + QLatin1Char('/') + name;
}

bool isThere(const QString &path, struct stat *st)
{
    // lstat, not stat: a link is reported as itself, so one whose target is gone still counts as
    // there.
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// The name with every letter in the other case.
QString otherCase(const QString &name)
{
    QString other = name;
    for (QChar &c : other)
        c = c.isUpper() ? c.toLower() : c.isLower() ? c.toUpper() : c;
    return other;
}

QString linkTarget(const QString &path)
{
    std::vector<char> text(4096);
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text.data(), text.size());
    // readlink cuts a long target without an error, so a filled buffer counts as failure; the
    // caller then keeps the link as a plain name.
    if (length <= 0 || size_t(length) >= text.size())
        return QString();
    return QFile::decodeName(QByteArray(text.data(), int(length)));
}

} // namespace

QString PlaceResolver::file(const QString &path)
{
    const QString place = placePath(path);
    if (place.isEmpty() || place == QLatin1String("/"))
        return place;
    const int cut = place.lastIndexOf(QLatin1Char('/'));
    const QString parent = resolveFolder(cut == 0 ? QStringLiteral("/") : place.left(cut), 0);
    return join(parent, heldName(parent, place.mid(cut + 1)));
}

QString PlaceResolver::folder(const QString &path)
{
    const QString place = placePath(path);
    return place.isEmpty() ? place : resolveFolder(place, 0);
}

QStringList PlaceResolver::files(const QStringList &paths)
{
    QStringList places;
    places.reserve(paths.size());
    for (const QString &path : paths)
        places.append(file(path));
    return places;
}

QString PlaceResolver::heldName(const QString &folder, const QString &name)
{
    // Only where the file system finds the name under both spellings can it hold it under
    // another one; a file system that tells case apart finds at most the one it holds.
    const QString other = otherCase(name);
    struct stat st;
    if (other == name || !isThere(join(folder, name), &st) || !isThere(join(folder, other), &st))
        return name;
    const QStringList &names = namesIn(folder);
    // The folder lists this very spelling, so it stands, whether the other one is the same entry
    // or a separate one.
    if (names.contains(name))
        return name;
    QString held;
    for (const QString &entry : names) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!held.isNull())
            return name; // more than one: the file system has not said which
        held = entry;
    }
    return held.isNull() ? name : held;
}

void PlaceResolver::forget()
{
    folders.clear();
    listings.clear();
}

QString PlaceResolver::resolveFolder(const QString &path, int depth)
{
    if (path == QLatin1String("/"))
        return path;
    const auto known = folders.constFind(path);
    if (known != folders.constEnd())
        return known.value();
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = resolveFolder(cut == 0 ? QStringLiteral("/") : path.left(cut), depth);
    const QString name = path.mid(cut + 1);
    const QString written = join(parent, name);
    QString place = written;
    struct stat st;
    if (isThere(written, &st)) {
        // A link "/a/l" to "../b" becomes "/a/../b", cleaned to "/b", so "/a/l/x" ends as "/b/x".
        // At depth maxLinks a link is kept as an ordinary name, which ends a loop.
        const QString target = S_ISLNK(st.st_mode) && depth < maxLinks ? linkTarget(written) : QString();
        if (!target.isEmpty()) {
            // The parent has no links left, so ".." in the target can be resolved as text.
            const QString absolute = QDir::isAbsolutePath(target) ? target : join(parent, target);
            place = resolveFolder(QDir::cleanPath(absolute), depth + 1);
        } else {
            place = join(parent, heldName(parent, name));
        }
    }
    folders.insert(path, place);
    return place;
}

const QStringList &PlaceResolver::namesIn(const QString &folder)
{
    auto known = listings.find(folder);
    if (known != listings.end())
        return known.value();
    QStringList names;
    // A folder that cannot be opened is remembered as an empty list, and heldName() then keeps the
    // name as given.
    if (DIR *listing = ::opendir(QFile::encodeName(folder).constData())) {
        while (const struct dirent *entry = ::readdir(listing)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.append(QFile::decodeName(name));
        }
        ::closedir(listing);
    }
    return listings.insert(folder, names).value();
}
