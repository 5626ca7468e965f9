#include "engine/keptfiles.h"

#include "engine/ownedpath.h"
#include "engine/paths.h"
#include "engine/recordedfiles.h"
#include "engine/settingconfig.h"
#include "engine/setupitem.h"
#include "platform/filechunkcopy.h"
#include "platform/filesystem.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <cstring>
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

    // Why the entry must not be acted on; empty when it may.
    QString refusal(const Entry &entry) const
    {
        if (entry.place.isEmpty() || placePath(entry.place) != entry.place)
            return QStringLiteral("its place \"%1\" is no absolute path").arg(entry.place);
        if (!isPlainName(entry.copy))
            return QStringLiteral("its copy \"%1\" is not in %2").arg(entry.copy, QDir::toNativeSeparators(folder));
        if (!isOwnedPath(entry.place, entry.folders))
            return QStringLiteral("%1 is not inside the item's folders").arg(QDir::toNativeSeparators(entry.place));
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

    QString index;
    QString folder;
    std::vector<Entry> entries;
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
    // Another file system: the bytes go into a new file beside the target first.
    const QByteArray temporary = target + ".awkept-" + QByteArray::number(qlonglong(::getpid()));
    std::vector<char> buffer(32768);
    const std::atomic<bool> noStop{false};
    const platform::FileReplaceResult copied
        = platform::replaceWithCopy(source, temporary, buffer.data(), qint64(buffer.size()), noStop);
    if (copied.outcome != platform::FileReplaceResult::Copied) {
        *error = copied.errorText;
        return false;
    }
    const bool linked = ::link(temporary.constData(), target.constData()) == 0;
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

// The places the records' lists name, and the folders of the records whose list cannot be read.
struct Claims
{
    QSet<QString> places;
    QStringList unknownFolders;

    bool covers(const QString &place) const
    {
        return places.contains(place) || isOwnedPath(place, unknownFolders);
    }
};

Claims claimsOf(const QString &dataFolder, const QList<PluginSetupInfo> &records)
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
            claims.places.insert(file);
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
    const QString data = dataFolderOf(keptCopy);
    Store store(data);
    Entry entry;
    entry.place = placePath(place);
    for (const QString &folder : folders)
        entry.folders.append(placePath(folder));
    const QString refused = store.refusal(Entry{entry.place, QStringLiteral("1"), entry.folders});
    if (!refused.isEmpty()) {
        *error = QStringLiteral("the copy kept of %1 is not taken: %2").arg(QDir::toNativeSeparators(place), refused);
        return false;
    }
    const platform::EntryKind kind = kindOf(keptCopy);
    if (data.isEmpty() || (kind != platform::EntryKind::File && kind != platform::EntryKind::Other)) {
        *error = QStringLiteral("%1 is no copy kept by an install").arg(QDir::toNativeSeparators(keptCopy));
        return false;
    }
    if (!store.load(error))
        return false;

    // A copy kept earlier for the same place: the user's file at the place was newer (it is what
    // the user last had there). The earlier copy goes only when it holds the same file.
    const std::vector<Entry> before = store.entries;
    QStringList same;
    std::vector<Entry> kept;
    for (Entry &earlier : store.entries) {
        if (earlier.place != entry.place || earlier.superseded) {
            kept.push_back(earlier);
            continue;
        }
        const QString earlierCopy = store.copyPath(earlier);
        if (!isPlainName(earlier.copy) || kindOf(earlierCopy) == platform::EntryKind::Missing)
            continue; // nothing left of it
        if (sameFile(earlierCopy, keptCopy)) {
            same.append(earlierCopy);
            continue;
        }
        earlier.superseded = true;
        LOGBOOK_WARN("[KeptFiles::adopt] a newer file of the user's at %s is kept; the older one stays in %s",
                     shown(entry.place).constData(), shown(earlierCopy).constData());
        kept.push_back(earlier);
    }
    entry.copy = store.newCopyName();
    kept.push_back(entry);
    store.entries = kept;
    platform::makeFolders(encoded(store.folder));
    if (!store.save(error))
        return false;
    if (!moveFile(keptCopy, store.copyPath(entry), error)) {
        *error = QStringLiteral("the copy kept of %1 cannot be moved into %2: %3")
                     .arg(QDir::toNativeSeparators(entry.place), QDir::toNativeSeparators(store.folder), *error);
        store.entries = before;
        QString ignored;
        store.save(&ignored);
        return false;
    }
    for (const QString &copy : qAsConst(same))
        ::unlink(QFile::encodeName(copy).constData());
    return true;
}

bool KeptFiles::restoreUnclaimed(const QString &dataFolder, const QList<PluginSetupInfo> &records, QString *error)
{
    error->clear();
    Store store(dataFolder);
    if (!store.load(error)) {
        LOGBOOK_ERROR("[KeptFiles::restoreUnclaimed] %s", local(*error).constData());
        return false;
    }
    if (store.entries.empty())
        return true;
    const Claims claims = claimsOf(dataFolder, records);
    QStringList failed;
    for (size_t i = 0; i < store.entries.size();) {
        const Entry entry = store.entries[i];
        const QString copy = store.copyPath(entry);
        const QString refused = store.refusal(entry);
        if (!refused.isEmpty()) {
            LOGBOOK_ERROR("[KeptFiles::restoreUnclaimed] a kept file is left where it is: %s",
                          local(refused).constData());
            ++i;
            continue;
        }
        if (entry.superseded || claims.covers(entry.place)) {
            ++i;
            continue;
        }
        QString reason;
        const platform::EntryKind kind = kindOf(copy);
        bool done = false;
        if (kind == platform::EntryKind::Missing) {
            LOGBOOK_WARN("[KeptFiles::restoreUnclaimed] the copy kept of %s is gone", shown(entry.place).constData());
            done = true;
        } else {
            const platform::EntryKind there = kindOf(entry.place);
            if (there == platform::EntryKind::Missing) {
                const QString parent = QFileInfo(entry.place).path();
                platform::makeFolders(encoded(parent));
                if (placeSecondName(copy, entry.place, &reason)) {
                    LOGBOOK_INFO("[KeptFiles::restoreUnclaimed] %s is back as it was before the install",
                                 shown(entry.place).constData());
                    done = true;
                } else {
                    LOGBOOK_ERROR("[KeptFiles::restoreUnclaimed] Cannot put %s back: %s",
                                  shown(entry.place).constData(), local(reason).constData());
                    failed.append(QDir::toNativeSeparators(entry.place) + QStringLiteral(" (") + reason
                                  + QLatin1Char(')'));
                }
            } else if (sameFile(copy, entry.place)) {
                done = true; // put back by a run that ended before it could say so
            }
        }
        if (!done) {
            ++i;
            continue;
        }
        // The index goes first: a copy named by nothing is only a spare one.
        store.entries.erase(store.entries.begin() + long(i));
        QString saveError;
        if (!store.save(&saveError)) {
            LOGBOOK_ERROR("[KeptFiles::restoreUnclaimed] %s", local(saveError).constData());
            failed.append(saveError);
            break;
        }
        if (kind != platform::EntryKind::Missing)
            ::unlink(QFile::encodeName(copy).constData());
    }
    if (store.entries.empty()) {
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
    const QStringList names = QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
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

bool restoreUnclaimedKeptFiles(QString *error)
{
    return KeptFiles::restoreUnclaimed(dataDir(), SettingConfig::instance()->getPluginSetupList(), error);
}
