#include "engine/copyjournal.h"

#include "engine/keptfiles.h"
#include "engine/ownedpath.h"
#include "engine/paths.h"
#include "engine/placeresolver.h"
#include "engine/setupitem.h"
#include "platform/filechunkcopy.h"
#include "platform/filesystem.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <initializer_list>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char versionTag = 'V';
const char targetTag = 'T';
const char folderTag = 'F';
const QByteArray temporaryPrefix = ".awcopy-";

bool isPlain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~' || c == '/';
}

// Appends `bytes` percent-encoded but for the plain characters: no blank, line end or NUL stays.
void appendField(QByteArray &out, const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        if (isPlain(c)) {
            out += c;
        } else {
            const unsigned char u = static_cast<unsigned char>(c);
            const char escaped[3] = {'%', hex[u >> 4], hex[u & 15]};
            out.append(escaped, 3);
        }
    }
}

void appendLine(QByteArray &out, char kind, std::initializer_list<const QByteArray *> fields)
{
    out += kind;
    for (const QByteArray *field : fields) {
        out += ' ';
        appendField(out, *field);
    }
    out += '\n';
}

void appendEntry(QByteArray &out, const CopyJournal::Entry &entry)
{
    switch (entry.kind) {
    case CopyJournal::Created:
        appendLine(out, entry.kind, {&entry.path, &entry.temporary});
        break;
    case CopyJournal::Replaced:
    case CopyJournal::Overwritten:
    case CopyJournal::Removed:
        if (entry.place.isEmpty())
            appendLine(out, entry.kind, {&entry.path, &entry.backup, &entry.temporary, &entry.identity});
        else
            appendLine(out, entry.kind, {&entry.path, &entry.backup, &entry.temporary, &entry.identity, &entry.place});
        break;
    case CopyJournal::ListWritten:
        if (entry.backup.isEmpty())
            appendLine(out, entry.kind, {&entry.path});
        else
            appendLine(out, entry.kind, {&entry.path, &entry.backup});
        break;
    default:
        appendLine(out, entry.kind, {&entry.path});
        break;
    }
}

QByteArray headerLine(char tag, const QString &text)
{
    QByteArray line;
    const QByteArray value = text.toUtf8();
    appendLine(line, tag, {&value});
    return line;
}

// Only what appendField writes.
bool wellFormed(const QByteArray &line)
{
    for (int i = 2; i < line.size(); ++i) {
        const char c = line.at(i);
        if (!isPlain(c) && c != '%' && c != ' ')
            return false;
    }
    return true;
}

bool writeWhole(int fd, const QByteArray &data)
{
    const char *at = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, at, size_t(left));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        left -= put;
    }
    return true;
}

bool exists(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

// Nothing is at `path`: what an entry was about to make was never made, and its undo is done
// (asked first: a removal on a read-only file system fails before it looks).
bool isGone(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

QByteArray folderOf(const QByteArray &path)
{
    return path.left(path.lastIndexOf('/'));
}

// The temporary name of an entry as a path, beside its file.
QByteArray besidePath(const QByteArray &path, const QByteArray &name)
{
    return folderOf(path) + '/' + name;
}

bool isTemporaryName(const QByteArray &name)
{
    return name.startsWith(temporaryPrefix) && !name.contains('/');
}

// A temporary name for putting a file back that its entry does not name (an earlier version's).
QByteArray spareTemporary(const QByteArray &path)
{
    static std::atomic<unsigned> counter{0};
    return besidePath(path, temporaryPrefix + QByteArray::number(qint64(::getpid())) + "-u"
                                + QByteArray::number(counter++));
}

bool removeTemporary(const CopyJournal::Entry &entry)
{
    if (entry.temporary.isEmpty())
        return true;
    const QByteArray temporary = besidePath(entry.path, entry.temporary);
    return isGone(temporary) || ::unlink(temporary.constData()) == 0 || errno == ENOENT || errno == ENOTDIR;
}

QString shown(const QByteArray &path)
{
    return QDir::toNativeSeparators(QFile::decodeName(path));
}

QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

} // namespace

QString CopyJournal::journalName()
{
    return QStringLiteral("copy_journal");
}

QString CopyJournal::backupFolderName()
{
    return QStringLiteral("copy_backups");
}

QString CopyJournal::keptIndexName()
{
    return QStringLiteral("copy_backups.json");
}

CopyJournal::CopyJournal(const QString &itemFolder, const QStringList &folders)
    : folder(itemFolder)
    , allowedFolders(folders)
    , journalPath(QFile::encodeName(itemFolder + QLatin1Char('/') + journalName()))
    , backupFolder(QFile::encodeName(itemFolder + QLatin1Char('/') + backupFolderName()))
{
}

CopyJournal::~CopyJournal()
{
    if (fd >= 0)
        ::close(fd);
}

bool CopyJournal::begin(const QString &version, const QStringList &targets, const QStringList &otherFolders,
                        const QString &recordedVersion, QString *error)
{
    QDir().mkpath(folder);
    // An earlier copy of this item did not end cleanly: settle it before anything is added.
    if (!settleLeft(folder, allowedFolders, recordedVersion, otherFolders, error))
        return false;
    header.version = version;
    header.targets = targets;
    header.otherFolders = otherFolders;
    secondNames = false;
    listBackup.clear();
    entries.clear();
    pending.clear();
    fd = ::open(journalPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    pending += headerLine(versionTag, version);
    for (const QString &target : targets)
        pending += headerLine(targetTag, target);
    for (const QString &other : otherFolders)
        pending += headerLine(folderTag, other);
    if (!flush()) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

void CopyJournal::add(Kind kind, const QByteArray &path, const QByteArray &backup, const QByteArray &temporary,
                      const QByteArray &identity, const QByteArray &place)
{
    if (kind == ListWritten)
        listBackup = backup;
    else if (!backup.isEmpty())
        secondNames = true;
    appendEntry(pending, Entry{char(kind), path, backup, temporary, identity, place});
}

bool CopyJournal::flush()
{
    if (pending.isEmpty())
        return true;
    if (fd < 0 || !writeWhole(fd, pending))
        return false;
    pending.clear();
    return true;
}

QByteArray CopyJournal::newBackupPath()
{
    if (nextBackup == 0) {
        platform::makeFolders(backupFolder.toStdString());
        // Numbers go on from the highest kept copy, so no kept copy is ever overwritten.
        int highest = 0;
        const QStringList names = QDir(QFile::decodeName(backupFolder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names)
            highest = std::max(highest, name.toInt());
        nextBackup = highest + 1;
    }
    return backupFolder + '/' + QByteArray::number(nextBackup++);
}

QByteArray CopyJournal::newTemporaryName()
{
    static const QByteArray process = temporaryPrefix + QByteArray::number(qint64(::getpid())) + '-';
    return process + QByteArray::number(nextTemporary++);
}

QByteArray CopyJournal::identityOf(const platform::EntryStatus &status)
{
    if (status.kind == platform::EntryKind::Missing || status.kind == platform::EntryKind::Unknown)
        return QByteArray();
    return QByteArray::number(status.device) + '.' + QByteArray::number(status.inode);
}

bool CopyJournal::undo(const Entry &entry)
{
    switch (entry.kind) {
    case Created: {
        if (!removeTemporary(entry))
            return false;
        const platform::EntryKind kind = platform::entryKind(entry.path.toStdString());
        if (kind == platform::EntryKind::Missing || kind == platform::EntryKind::Folder)
            return true;
        return platform::removeEntry(entry.path.toStdString());
    }
    case Replaced:
    case Overwritten:
    case Removed: {
        if (!removeTemporary(entry))
            return false;
        if (entry.backup.isEmpty())
            return true; // an earlier version's program file, overwritten without a copy
        const bool kept = exists(entry.backup);
        // Still the file that was entered: it was never replaced, its second name just goes.
        if (!entry.identity.isEmpty()
            && identityOf(platform::entryStatus(entry.path.toStdString())) == entry.identity)
            return !kept || ::unlink(entry.backup.constData()) == 0;
        // No second name: the file was never touched (or is back already).
        if (!kept)
            return true;
        const QByteArray temporary =
            entry.temporary.isEmpty() ? spareTemporary(entry.path) : besidePath(entry.path, entry.temporary);
        return platform::putBackSecondName(entry.backup, entry.place.isEmpty() ? entry.path : entry.place, temporary);
    }
    case ListWritten:
        if (!entry.backup.isEmpty() && exists(entry.backup))
            return platform::putBackSecondName(entry.backup, entry.path, spareTemporary(entry.path));
        return !exists(entry.path) || ::unlink(entry.path.constData()) == 0;
    case MadeFolder:
        // A folder that holds something of someone else's stays.
        return isGone(entry.path) || ::rmdir(entry.path.constData()) == 0 || errno == ENOENT || errno == ENOTEMPTY
            || errno == EEXIST;
    default:
        return true;
    }
}

bool CopyJournal::load()
{
    // The entries are read back from the file: every step taken was written there first.
    flush();
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!exists(journalPath)) {
        entries.clear();
        return true;
    }
    if (read())
        return true;
    LOGBOOK_ERROR("[CopyJournal] The journal %s is damaged (%s), nothing is done with it",
                  local(shown(journalPath)).constData(), local(damage).constData());
    return false;
}

void CopyJournal::tidyBackupFolder()
{
    // Second names that were being copied when the copy was killed.
    const QStringList names = QDir(QFile::decodeName(backupFolder))
                                  .entryList({QString::fromLatin1(temporaryPrefix) + QLatin1Char('*')},
                                             QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        ::unlink((backupFolder + '/' + QFile::encodeName(name)).constData());
    ::rmdir(backupFolder.constData());
}

bool CopyJournal::rollBack()
{
    if (!load())
        return false;
    std::vector<Entry> left;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!undo(*it)) {
            LOGBOOK_ERROR("[CopyJournal::rollBack] Cannot undo the copy of %s: %s", local(shown(it->path)).constData(),
                          std::strerror(errno));
            left.push_back(*it);
        }
    }
    std::reverse(left.begin(), left.end());
    entries = std::move(left);
    if (entries.empty()) {
        ::unlink(journalPath.constData());
        tidyBackupFolder();
        return true;
    }
    writeAll();
    return false;
}

bool CopyJournal::commit()
{
    if (fd >= 0 && !secondNames) {
        // Nothing was replaced or removed (but the list): nothing to read back.
        ::close(fd);
        fd = -1;
        if (!listBackup.isEmpty())
            ::unlink(listBackup.constData());
        ::unlink(journalPath.constData());
        tidyBackupFolder();
        entries.clear();
        return true;
    }
    if (!load())
        return false;
    QByteArrayList spare;
    QList<KeptFiles::KeptCopy> users; // a user's files: kept for their places until no record names them
    for (const Entry &entry : entries) {
        if (entry.backup.isEmpty() || !exists(entry.backup))
            continue;
        // A user's file, replaced: the store keeps it. Still there untouched (its replace
        // failed): nothing needs keeping.
        if (entry.kind == Replaced
            && (entry.identity.isEmpty()
                || identityOf(platform::entryStatus(entry.path.toStdString())) != entry.identity))
            users.append(KeptFiles::KeptCopy{QFile::decodeName(entry.place.isEmpty() ? entry.path : entry.place),
                                             QFile::decodeName(entry.backup)});
        else
            spare.append(entry.backup);
    }
    QString error;
    if (!KeptFiles::adoptAll(users, allowedFolders, &error)) {
        LOGBOOK_ERROR("[CopyJournal::commit] %s", local(error).constData());
        return false;
    }
    for (const QByteArray &backup : qAsConst(spare))
        ::unlink(backup.constData());
    ::unlink(journalPath.constData());
    tidyBackupFolder();
    entries.clear();
    return true;
}

bool CopyJournal::writeAll()
{
    QByteArray text = headerLine(versionTag, header.version);
    for (const QString &target : qAsConst(header.targets))
        text += headerLine(targetTag, target);
    for (const QString &other : qAsConst(header.otherFolders))
        text += headerLine(folderTag, other);
    for (const Entry &entry : entries)
        appendEntry(text, entry);
    const QByteArray temporary = journalPath + ".new";
    const int out = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    const bool written = writeWhole(out, text) && ::fsync(out) == 0;
    if (::close(out) != 0 || !written || ::rename(temporary.constData(), journalPath.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool CopyJournal::read()
{
    header = Header();
    entries.clear();
    damage.clear();
    QFile file(QFile::decodeName(journalPath));
    if (!file.open(QIODevice::ReadOnly)) {
        damage = QStringLiteral("it cannot be read: %1").arg(file.errorString());
        return false;
    }
    QByteArray text = file.readAll();
    // What a power cut left unwritten reads as zeros, and a line cut short (a write ended by a
    // kill) was never acted on: neither is an entry.
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    text.truncate(text.lastIndexOf('\n') + 1);
    const QByteArrayList lines = text.split('\n');
    for (int number = 0; number + 1 < lines.size(); ++number) {
        const QByteArray &line = lines.at(number);
        if (line.size() < 2 || line.at(1) != ' ' || !wellFormed(line)) {
            damage = QStringLiteral("line %1 is no entry").arg(number + 1);
            return false;
        }
        const QByteArrayList fields = line.mid(2).split(' ');
        auto field = [&fields](int at) { return QByteArray::fromPercentEncoding(fields.value(at)); };
        const char tag = line.at(0);
        switch (tag) {
        case versionTag:
            header.version = QString::fromUtf8(field(0));
            break;
        case targetTag:
            header.targets.append(QString::fromUtf8(field(0)));
            break;
        case folderTag:
            header.otherFolders.append(QString::fromUtf8(field(0)));
            break;
        case MadeFolder:
        case ListWritten:
            entries.push_back(Entry{tag, field(0), field(1), QByteArray(), QByteArray()});
            break;
        case Created:
            entries.push_back(Entry{tag, field(0), QByteArray(), field(1), QByteArray()});
            break;
        case Replaced:
        case Overwritten:
        case Removed:
            entries.push_back(Entry{tag, field(0), field(1), field(2), field(3), field(4)});
            break;
        default:
            damage = QStringLiteral("line %1 is no entry").arg(number + 1);
            return false;
        }
    }
    damage = checkEntries();
    return damage.isEmpty();
}

QString CopyJournal::checkEntries() const
{
    const QStringList &folders = allowedFolders;
    const QString listPath = folder + QStringLiteral("/file_list.json");
    const QByteArray backupPrefix = backupFolder + '/';
    QHash<QString, bool> ownedParents;
    PlaceResolver places;
    // Inside the folders the copy installs into, in the one form paths are written in.
    auto owned = [&](const QByteArray &encoded) {
        const QString path = QFile::decodeName(encoded);
        if (placePath(path) != path)
            return false;
        for (const QString &target : folders) {
            if (placePath(target) == path)
                return false;
        }
        const QString parent = path.left(path.lastIndexOf(QLatin1Char('/')));
        auto known = ownedParents.constFind(parent);
        if (known != ownedParents.constEnd())
            return known.value();
        const bool inside = isOwnedPath(path, folders, places);
        ownedParents.insert(parent, inside);
        return inside;
    };
    auto isBackup = [&](const QByteArray &backup) {
        if (!backup.startsWith(backupPrefix))
            return false;
        const QByteArray name = backup.mid(backupPrefix.size());
        return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (const Entry &entry : entries) {
        bool sound = true;
        switch (entry.kind) {
        case ListWritten:
            sound = QFile::decodeName(entry.path) == listPath && (entry.backup.isEmpty() || isBackup(entry.backup));
            break;
        case MadeFolder:
            sound = owned(entry.path);
            break;
        case Created:
            sound = owned(entry.path) && (entry.temporary.isEmpty() || isTemporaryName(entry.temporary));
            break;
        default:
            sound = owned(entry.path) && (entry.backup.isEmpty() || isBackup(entry.backup))
                && (entry.temporary.isEmpty() || isTemporaryName(entry.temporary))
                && (entry.place.isEmpty() || (folderOf(entry.place) == folderOf(entry.path) && owned(entry.place)));
            break;
        }
        if (!sound)
            return QStringLiteral("it names %1, which is not the item's to change").arg(shown(entry.path));
    }
    return QString();
}

bool CopyJournal::settle(bool recorded)
{
    // The copy's list counts as written only once the new file is in place: the list is there and,
    // where an old one was kept, it is no longer that old one.
    const bool listWritten = std::any_of(entries.begin(), entries.end(), [](const Entry &entry) {
        if (entry.kind != ListWritten)
            return false;
        const QByteArray list = identityOf(platform::entryStatus(entry.path.toStdString()));
        if (entry.backup.isEmpty())
            return !list.isEmpty();
        const QByteArray old = identityOf(platform::entryStatus(entry.backup.toStdString()));
        return !list.isEmpty() && !old.isEmpty() && list != old;
    });
    const QString name = QFileInfo(folder).fileName();
    if (listWritten && recorded) {
        LOGBOOK_INFO("[CopyJournal::settle] %s was recorded, its copy is kept", local(name).constData());
        return commit();
    }
    LOGBOOK_INFO("[CopyJournal::settle] %s was not recorded, its interrupted copy is undone", local(name).constData());
    return rollBack();
}

int CopyJournal::recoverAll(const QString &dataFolder, const QStringList &folders, const RecordCheck &isRecorded)
{
    int found = 0;
    const QStringList items = itemFolderNames(dataFolder);
    for (const QString &name : items) {
        const QString itemFolder = dataFolder + QLatin1Char('/') + name;
        CopyJournal journal(itemFolder, folders);
        if (!exists(journal.journalPath))
            continue;
        ++found;
        if (!journal.read()) {
            LOGBOOK_ERROR("[CopyJournal::recoverAll] The journal %s is damaged (%s), nothing is done with it",
                          local(shown(journal.journalPath)).constData(), local(journal.damage).constData());
            continue;
        }
        const int recorded = isRecorded(name, journal.header.version, journal.header.targets);
        if (recorded < 0)
            continue;
        journal.settle(recorded == 1);
    }
    return found;
}

bool CopyJournal::settleLeft(const QString &itemFolder, const QStringList &folders, const QString &recordedVersion,
                             const QStringList &recordedTargets, QString *error)
{
    CopyJournal journal(itemFolder, folders);
    if (!exists(journal.journalPath))
        return true;
    if (!journal.read()) {
        *error = QStringLiteral("the journal %1 of an earlier copy is damaged (%2), nothing is done with it")
                     .arg(shown(journal.journalPath), journal.damage);
        return false;
    }
    const bool recorded = !recordedVersion.isEmpty() && journal.header.version == recordedVersion
        && journal.header.targets == recordedTargets;
    if (!journal.settle(recorded)) {
        *error = QStringLiteral("the journal %1 of an earlier copy cannot be settled").arg(shown(journal.journalPath));
        return false;
    }
    return true;
}
