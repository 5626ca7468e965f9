#include "engine/keptfiles.h"

#include "engine/ownedpath.h"
#include "engine/paths.h"
#include "engine/placeresolver.h"
#include "engine/pluginandclientmananger.h"
#include "engine/recordedfiles.h"
#include "engine/settingconfig.h"
#include "engine/setupitem.h"
#include "platform/filechunkcopy.h"
#include "platform/filesystem.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPair>
#include <QVector>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const QString kPlace = QStringLiteral("place");
const QString kCopy = QStringLiteral("copy");
const QString kFolders = QStringLiteral("folders");
const QString kSuperseded = QStringLiteral("superseded");
const QString kKeptFiles = QStringLiteral("kept_files");

// The earlier per-item index and its folder of copies.
const QString kEarlierIndex = QStringLiteral("copy_backups.json");
const QString kEarlierFolder = QStringLiteral("copy_backups");

QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

QByteArray shown(const QString &path)
{
    return local(QDir::toNativeSeparators(path));
}

std::string encoded(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

platform::EntryKind kindOf(const QString &path)
{
    return platform::entryKind(encoded(path));
}

struct Entry
{
    QString place;
    QString copy;        // a file name in the store's folder
    QStringList folders; // the install folders of the item that kept it
    bool superseded = false; // a newer copy of the user's file at that place was kept later
};

// A copy name inside the store's folder and nowhere else.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

class Store
{
public:
    explicit Store(const QString &dataFolder)
        : index(KeptFiles::indexPath(dataFolder)), folder(KeptFiles::storeFolder(dataFolder))
    {
    }

    // False, with `error` naming the file, when the index is there and cannot be read.
    bool load(QString *error)
    {
        entries.clear();
        indexRead = false;
        if (kindOf(index) == platform::EntryKind::Missing)
            return true;
        QJsonObject document;
        QString reason;
        if (!readJson(index, document, &reason) || !document.value(kKeptFiles).isArray()) {
            if (reason.isEmpty())
                reason = QStringLiteral("it holds no list of kept files");
            *error = QStringLiteral("the index of kept files %1 cannot be read (%2); it and every kept file stay")
                         .arg(QDir::toNativeSeparators(index), reason);
            return false;
        }
        const QJsonArray list = document.value(kKeptFiles).toArray();
        for (const QJsonValue &value : list) {
            const QJsonObject object = value.toObject();
            Entry entry;
            entry.place = object.value(kPlace).toString();
            entry.copy = object.value(kCopy).toString();
            for (const QJsonValue &f : object.value(kFolders).toArray())
                entry.folders.append(f.toString());
            entry.superseded = object.value(kSuperseded).toBool();
            entries.push_back(entry);
        }
        indexRead = true;
        return true;
    }

    // Writes the index whole (a new file that takes the old one's name once it is on disk).
    bool save(QString *error)
    {
        QJsonArray list;
        for (const Entry &entry : entries) {
            QJsonObject object;
            object.insert(kPlace, entry.place);
            object.insert(kCopy, entry.copy);
            object.insert(kFolders, QJsonArray::fromStringList(entry.folders));
            if (entry.superseded)
                object.insert(kSuperseded, true);
            list.append(object);
        }
        QJsonObject document;
        document.insert(kKeptFiles, list);
        QString reason;
        if (writeJson(index, document, &reason))
            return true;
        *error = QStringLiteral("the index of kept files %1 cannot be written: %2")
                     .arg(QDir::toNativeSeparators(index), reason);
        return false;
    }

    QString copyPath(const Entry &entry) const
    {
        return folder + QLatin1Char('/') + entry.copy;
    }

    // Why the entry must not be acted on inside `folders`, the application folders the program
    // knows; empty when it may. The folders the entry names itself are not asked.
    QString refusal(const Entry &entry, const QStringList &folders) const
    {
        if (entry.place.isEmpty() || placePath(entry.place) != entry.place)
            return QStringLiteral("its place \"%1\" is no absolute path").arg(entry.place);
        if (!isPlainName(entry.copy))
            return QStringLiteral("its copy \"%1\" is not in %2").arg(entry.copy, QDir::toNativeSeparators(folder));
        if (!isOwnedPath(entry.place, folders))
            return QStringLiteral("%1 is not inside an application folder of the program's").arg(QDir::toNativeSeparators(entry.place));
        return QString();
    }

    QString newCopyName() const
    {
        qlonglong highest = 0;
        for (const Entry &entry : entries)
            highest = std::max(highest, entry.copy.toLongLong());
        const QStringList names = QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden);
        for (const QString &name : names)
            highest = std::max(highest, name.toLongLong());
        return QString::number(highest + 1);
    }

    // Removes what the folder holds that the index read or written last does not name: the
    // copies of entries that went (put back, or kept again as the same file) and copies half
    // moved in, which a kill left. Nothing goes without an index that was read, or when an
    // entry names no file of the folder (the index is not as the program writes it).
    void removeUnnamed() const
    {
        if (!indexRead)
            return;
        QSet<QString> named;
        for (const Entry &entry : entries) {
            if (!isPlainName(entry.copy))
                return;
            named.insert(entry.copy);
        }
        const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden
                                                         | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const QString path = folder + QLatin1Char('/') + name;
            if (!named.contains(name) && kindOf(path) != platform::EntryKind::Folder)
                platform::removeEntry(encoded(path));
        }
    }

    QString index;
    QString folder;
    std::vector<Entry> entries;
    bool indexRead = false; // `entries` are what the index on the disk names
};

QByteArray linkText(const QByteArray &path)
{
    std::vector<char> text(4096);
    const ssize_t length = ::readlink(path.constData(), text.data(), text.size());
    return length < 0 ? QByteArray() : QByteArray(text.data(), int(length));
}

// Whether the two entries hold one file: the same file, or links to the same text, or regular
// files of the same bytes.
bool sameFile(const QString &a, const QString &b)
{
    const QByteArray x = QFile::encodeName(a);
    const QByteArray y = QFile::encodeName(b);
    struct stat sa, sb;
    if (::lstat(x.constData(), &sa) != 0 || ::lstat(y.constData(), &sb) != 0)
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    if (S_ISLNK(sa.st_mode) && S_ISLNK(sb.st_mode))
        return linkText(x) == linkText(y);
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 16) != fb.read(1 << 16))
            return false;
    }
    return fb.atEnd();
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The name a copy made across file systems has beside `target` until it takes the target's
// name: one name per target, so that what a kill left there is known by its target.
QByteArray temporaryBeside(const QByteArray &target)
{
    return target + ".awkept";
}

// Gives `from` the name `to`, where nothing is at `to`: a second name (no file of the user's
// is overwritten), or across file systems a copy that appears whole or not at all. `from` stays.
bool placeSecondName(const QString &from, const QString &to, QString *error)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    struct stat st;
    if (::lstat(source.constData(), &st) != 0) {
        *error = systemError(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        const QByteArray text = linkText(source);
        if (text.isEmpty() || ::symlink(text.constData(), target.constData()) != 0) {
            *error = systemError(errno);
            return false;
        }
        return true;
    }
    if (::link(source.constData(), target.constData()) == 0)
        return true;
    if (errno != EXDEV && errno != EPERM && errno != EMLINK) {
        *error = systemError(errno);
        return false;
    }
    // Another file system: the bytes go into a new file beside the target first, under its
    // temporary name from the start where the file system has no unnamed files.
    const QByteArray temporary = temporaryBeside(target);
    ::unlink(temporary.constData());
    std::vector<char> buffer(32768);
    const std::atomic<bool> noStop{false};
    const platform::FileReplaceResult copied
        = platform::replaceWithCopy(source, temporary, buffer.data(), qint64(buffer.size()), noStop, temporary);
    if (copied.outcome != platform::FileReplaceResult::Copied) {
        *error = copied.errorText;
        return false;
    }
    bool linked = ::link(temporary.constData(), target.constData()) == 0;
    if (!linked && (errno == EPERM || errno == EMLINK)) {
        // No hard links there (exFAT, FAT): renamed in, where nothing is.
        linked = ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0;
        if (!linked && errno == EINVAL && kindOf(to) == platform::EntryKind::Missing)
            linked = ::rename(temporary.constData(), target.constData()) == 0;
    }
    const int reason = errno;
    ::unlink(temporary.constData());
    if (!linked)
        *error = systemError(reason);
    return linked;
}

// Moves `from` to `to` (nothing there): the second name first, then the first goes.
bool moveFile(const QString &from, const QString &to, QString *error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV) {
        *error = systemError(errno);
        return false;
    }
    if (!placeSecondName(from, to, error))
        return false;
    ::unlink(QFile::encodeName(from).constData());
    return true;
}

// The data folder of a kept copy that a copy of an item made, a file in
// "<data folder>/<item>/copy_backups"; empty for anything else.
QString dataFolderOf(const QString &keptCopy)
{
    const QString file = placePath(keptCopy);
    const QFileInfo backups(QFileInfo(file).path());
    if (file.isEmpty() || backups.fileName() != kEarlierFolder)
        return QString();
    return QFileInfo(backups.path()).path();
}

QString listPathOf(const QString &dataFolder, const QString &name)
{
    return dataFolder + QLatin1Char('/') + name + QStringLiteral("/file_list.json");
}

// The places the records' lists name (as the file system names them), and the folders of the
// records whose list cannot be read.
struct Claims
{
    QSet<QString> places;
    QStringList unknownFolders;

    bool covers(PlaceResolver &resolver, const QString &place) const
    {
        return (!places.isEmpty() && places.contains(resolver.file(place))) || isOwnedPath(place, unknownFolders, resolver);
    }
};

Claims claimsOf(const QString &dataFolder, const QList<PluginSetupInfo> &records, PlaceResolver &resolver)
{
    Claims claims;
    QSet<QString> seen;
    for (const PluginSetupInfo &record : records) {
        if (!isSafeLocalName(record.cg_name) || seen.contains(record.cg_name))
            continue;
        seen.insert(record.cg_name);
        QStringList files;
        if (!readFileList(listPathOf(dataFolder, record.cg_name), files)) {
            claims.unknownFolders += record.install_path;
            continue;
        }
        for (const QString &file : qAsConst(files))
            claims.places.insert(resolver.file(file));
    }
    return claims;
}

} // namespace

QString KeptFiles::indexName()
{
    return QStringLiteral("kept_files.json");
}

QString KeptFiles::folderName()
{
    return QStringLiteral("kept_files");
}

QString KeptFiles::storeFolder(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/local/") + folderName();
}

QString KeptFiles::indexPath(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/local/") + indexName();
}

bool KeptFiles::adopt(const QString &place, const QString &keptCopy, const QStringList &folders, QString *error)
{
    return adoptAll({KeptCopy{place, keptCopy}}, folders, error);
}

bool KeptFiles::adoptAll(const QList<KeptCopy> &copies, const QStringList &folders, QString *error)
{
    error->clear();
    if (copies.isEmpty())
        return true;
    const QString data = dataFolderOf(copies.first().keptCopy);
    Store store(data);
    if (data.isEmpty()) {
        *error = QStringLiteral("%1 is no copy kept by an install").arg(QDir::toNativeSeparators(copies.first().keptCopy));
        return false;
    }
    if (!store.load(error))
        return false;
    const QStringList places = placePaths(folders);

    // The store's entries by place, and the copies that are to be taken. A place is the name its
    // folder held the file under: only the folder is asked for (a look at the name itself would
    // find what the copy has just put there).
    PlaceResolver resolver;
    const auto keyOf = [&resolver](const QString &place) {
        const int cut = place.lastIndexOf(QLatin1Char('/'));
        return resolver.folder(place.left(cut)) + place.mid(cut);
    };
    QHash<QString, int> current;
    for (int i = 0; i < int(store.entries.size()); ++i) {
        if (!store.entries[size_t(i)].superseded)
            current.insert(keyOf(store.entries[size_t(i)].place), i);
    }
    const std::vector<Entry> before = store.entries;
    QStringList refused;
    QStringList same;      // earlier copies of the same files: they go once the index is written
    QVector<int> dropped;  // entries whose copy is gone or is the same file
    QList<QPair<QString, QString>> moves; // kept copy -> store copy
    qlonglong next = store.newCopyName().toLongLong();
    for (const KeptCopy &copy : copies) {
        Entry entry{placePath(copy.place), QString::number(next), places};
        const platform::EntryKind kind = kindOf(copy.keptCopy);
        QString reason = store.refusal(entry, places);
        if (reason.isEmpty() && (dataFolderOf(copy.keptCopy) != data
                                 || (kind != platform::EntryKind::File && kind != platform::EntryKind::Other)))
            reason = QStringLiteral("%1 is no copy kept by an install").arg(QDir::toNativeSeparators(copy.keptCopy));
        if (!reason.isEmpty()) {
            refused.append(QStringLiteral("the copy kept of %1 is not taken: %2")
                               .arg(QDir::toNativeSeparators(copy.place), reason));
            continue;
        }
        // A copy kept earlier for the same place: the user's file at the place now is newer (it
        // is what the user last had there). The earlier copy goes only when it holds the same file.
        const QString key = keyOf(entry.place);
        const auto earlier = current.constFind(key);
        if (earlier != current.constEnd() && *earlier >= int(before.size())) {
            // Kept twice by one copy: the first was the user's, the second what the copy wrote.
            LOGBOOK_INFO("[KeptFiles::adopt] %s was kept twice by one copy, the second copy goes",
                         shown(entry.place).constData());
            ::unlink(QFile::encodeName(copy.keptCopy).constData());
            continue;
        }
        if (earlier != current.constEnd()) {
            Entry &old = store.entries[size_t(*earlier)];
            const QString oldCopy = store.copyPath(old);
            if (!isPlainName(old.copy) || kindOf(oldCopy) == platform::EntryKind::Missing) {
                dropped.append(*earlier);
            } else if (sameFile(oldCopy, copy.keptCopy)) {
                dropped.append(*earlier);
                same.append(oldCopy);
            } else {
                old.superseded = true;
                LOGBOOK_WARN("[KeptFiles::adopt] a newer file of the user's at %s is kept; the older one stays in %s",
                             shown(entry.place).constData(), shown(oldCopy).constData());
            }
        }
        current.insert(key, int(store.entries.size()));
        store.entries.push_back(entry);
        moves.append(qMakePair(copy.keptCopy, store.copyPath(entry)));
        ++next;
    }
    std::sort(dropped.begin(), dropped.end());
    for (int i = dropped.size() - 1; i >= 0; --i)
        store.entries.erase(store.entries.begin() + dropped.at(i));

    if (!moves.isEmpty()) {
        platform::makeFolders(encoded(store.folder));
        if (!store.save(error))
            return false;
        for (int i = 0; i < moves.size(); ++i) {
            QString reason;
            if (moveFile(moves.at(i).first, moves.at(i).second, &reason))
                continue;
            *error = QStringLiteral("the copy kept at %1 cannot be moved into %2: %3")
                         .arg(QDir::toNativeSeparators(moves.at(i).first), QDir::toNativeSeparators(store.folder), reason);
            // The index as it was, but for the copies already moved; the rest stays where it is.
            std::vector<Entry> moved = before;
            for (int j = 0; j < i; ++j) {
                for (const Entry &entry : store.entries) {
                    if (store.copyPath(entry) == moves.at(j).second)
                        moved.push_back(entry);
                }
            }
            store.entries = moved;
            QString ignored;
            store.save(&ignored);
            return false;
        }
        for (const QString &copy : qAsConst(same))
            ::unlink(QFile::encodeName(copy).constData());
    }
    if (refused.isEmpty())
        return true;
    *error = refused.join(QStringLiteral("; "));
    return false;
}

bool KeptFiles::restoreUnclaimed(const QString &dataFolder, const QList<PluginSetupInfo> &records,
                                 const QStringList &folders, QString *error)
{
    error->clear();
    Store store(dataFolder);
    if (!store.load(error)) {
        LOGBOOK_ERROR("[KeptFiles::restoreUnclaimed] %s", local(*error).constData());
        return false;
    }
    PlaceResolver resolver;
    const Claims claims = store.entries.empty() ? Claims() : claimsOf(dataFolder, records, resolver);
    QStringList failed;
    std::vector<Entry> left;
    for (const Entry &entry : store.entries) {
        const QString copy = store.copyPath(entry);
        const QString refused = store.refusal(entry, folders);
        if (!refused.isEmpty()) {
            LOGBOOK_ERROR("[KeptFiles::restoreUnclaimed] an entry of %s is left as it is: %s",
                          shown(store.index).constData(), local(refused).constData());
            left.push_back(entry);
            continue;
        }
        if (entry.superseded || claims.covers(resolver, entry.place)) {
            left.push_back(entry);
            continue;
        }
        if (kindOf(copy) == platform::EntryKind::Missing) {
            LOGBOOK_WARN("[KeptFiles::restoreUnclaimed] the copy kept of %s is gone", shown(entry.place).constData());
            continue;
        }
        // One look at the place: empty, it gets a second name of the copy (nothing there is
        // ever overwritten); holding the same file, an earlier run put it back already (a kill
        // may have left the temporary name of that put-back beside it). Another user's file
        // there is theirs, whatever it holds: the copy stays kept.
        const platform::EntryStatus there = platform::entryStatus(encoded(entry.place));
        if (there.kind != platform::EntryKind::Missing) {
            if (!platform::isAnotherUsers(there) && sameFile(copy, entry.place))
                ::unlink(temporaryBeside(QFile::encodeName(entry.place)).constData());
            else
                left.push_back(entry);
            continue;
        }
        QString reason;
        platform::makeFolders(encoded(QFileInfo(entry.place).path()));
        if (placeSecondName(copy, entry.place, &reason)) {
            LOGBOOK_INFO("[KeptFiles::restoreUnclaimed] %s is back as it was before the install",
                         shown(entry.place).constData());
        } else {
            LOGBOOK_ERROR("[KeptFiles::restoreUnclaimed] Cannot put %s back: %s", shown(entry.place).constData(),
                          local(reason).constData());
            failed.append(QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(entry.place), reason));
            left.push_back(entry);
        }
    }
    if (left.size() != store.entries.size()) {
        // The index first: until it is written, a file put back is named by both.
        const std::vector<Entry> before = store.entries;
        store.entries = left;
        QString saveError;
        if (!store.save(&saveError)) {
            LOGBOOK_ERROR("[KeptFiles::restoreUnclaimed] %s", local(saveError).constData());
            failed.append(saveError);
            store.entries = before;
        }
    }
    // The store holds what its index names: the copies put back go, and so does whatever an
    // earlier run, killed, left there.
    store.removeUnnamed();
    if (store.entries.empty() && failed.isEmpty()) {
        QFile::remove(store.index);
        QDir().rmdir(store.folder);
    }
    if (failed.isEmpty())
        return true;
    *error = QStringLiteral("these files of the user's could not be put back: %1").arg(failed.join(QStringLiteral(", ")));
    return false;
}

void KeptFiles::takeEarlierIndexes(const QString &data, const QList<PluginSetupInfo> &records)
{
    const QStringList names = itemFolderNames(data);
    for (const QString &name : names) {
        const QString itemFolder = data + QLatin1Char('/') + name;
        const QString index = itemFolder + QLatin1Char('/') + kEarlierIndex;
        if (kindOf(index) == platform::EntryKind::Missing)
            continue;
        const PluginSetupInfo *record = nullptr;
        for (const PluginSetupInfo &r : records) {
            if (r.cg_name == name)
                record = &r;
        }
        if (!record) {
            LOGBOOK_WARN("[KeptFiles::takeEarlierIndexes] %s is not recorded, its index of kept files %s is left as it is",
                         local(name).constData(), shown(index).constData());
            continue;
        }
        QJsonObject document;
        QString error;
        if (!readJson(index, document, &error) || !document.value(kKeptFiles).isArray()) {
            LOGBOOK_ERROR("[KeptFiles::takeEarlierIndexes] the index of kept files %s cannot be read (%s), it stays",
                          shown(index).constData(), local(error).constData());
            continue;
        }
        QJsonArray left;
        const QJsonArray list = document.value(kKeptFiles).toArray();
        for (const QJsonValue &value : list) {
            const QJsonObject object = value.toObject();
            const QString place = object.value(QStringLiteral("path")).toString();
            const QString backup = object.value(QStringLiteral("backup")).toString();
            const bool own = QFileInfo(placePath(backup)).path() == placePath(itemFolder + QLatin1Char('/') + kEarlierFolder);
            if (own && kindOf(backup) == platform::EntryKind::Missing)
                continue; // put back, or lost, before
            if (!own
                || !KeptFiles::adopt(place, backup, record->install_path, &error)) {
                if (error.isEmpty())
                    error = QStringLiteral("%1 is not in the item's own folder").arg(QDir::toNativeSeparators(backup));
                LOGBOOK_ERROR("[KeptFiles::takeEarlierIndexes] %s", local(error).constData());
                left.append(object);
            }
            error.clear();
        }
        if (!left.isEmpty()) {
            if (left.size() != list.size()) {
                QJsonObject rest;
                rest.insert(kKeptFiles, left);
                writeJson(index, rest, &error);
            }
            continue;
        }
        QFile::remove(index);
        QDir(itemFolder).rmdir(kEarlierFolder);
        LOGBOOK_INFO("[KeptFiles::takeEarlierIndexes] the kept files of %s are in the store now", local(name).constData());
    }
}

bool restoreUnclaimedKeptFiles(const QStringList &extraFolders, QString *error)
{
    return KeptFiles::restoreUnclaimed(dataDir(), SettingConfig::instance()->getPluginSetupList(),
                                       PluginAndClientMananger::instance()->knownFolders() + extraFolders, error);
}
