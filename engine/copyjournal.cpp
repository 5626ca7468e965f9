#include "engine/copyjournal.h"

#include "engine/keptfiles.h"
#include "engine/paths.h"
#include "platform/filechunkcopy.h"
#include "platform/filesystem.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char versionTag = 'V';
const char targetTag = 'T';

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

void appendLine(QByteArray &out, char kind, const QByteArray &first, const QByteArray &second = QByteArray(),
                bool withSecond = false)
{
    out += kind;
    out += ' ';
    appendField(out, first);
    if (withSecond) {
        out += ' ';
        appendField(out, second);
    }
    out += '\n';
}

QByteArray lineOf(char kind, const QByteArray &first, const QByteArray &second = QByteArray(), bool withSecond = false)
{
    QByteArray line;
    appendLine(line, kind, first, second, withSecond);
    return line;
}

// Only what encodeField writes: anything else (a tail of zeros after a power cut) is no entry.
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

CopyJournal::CopyJournal(const QString &itemFolder)
    : folder(itemFolder)
    , journalPath(QFile::encodeName(itemFolder + QLatin1Char('/') + journalName()))
    , backupFolder(QFile::encodeName(itemFolder + QLatin1Char('/') + backupFolderName()))
{
}

CopyJournal::~CopyJournal()
{
    if (fd >= 0)
        ::close(fd);
}

bool CopyJournal::begin(const QString &version, const QStringList &targets, QString *error)
{
    QDir().mkpath(folder);
    if (exists(journalPath)) {
        // An earlier copy of this item did not end cleanly: undo it before anything is added.
        CopyJournal earlier(folder);
        if (readJournal(QFile::decodeName(journalPath), earlier.header, earlier.entries)) {
            if (!earlier.rollBack()) {
                *error = QStringLiteral("what an earlier copy wrote cannot all be removed");
                return false;
            }
        } else {
            ::unlink(journalPath.constData());
        }
    }
    header.version = version;
    keptCopies = false;
    listBackup.clear();
    header.targets = targets;
    entries.clear();
    pending.clear();
    fd = ::open(journalPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    pending += lineOf(versionTag, version.toUtf8());
    for (const QString &target : targets)
        pending += lineOf(targetTag, target.toUtf8());
    if (!flush()) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

void CopyJournal::add(Kind kind, const QByteArray &path, const QByteArray &backup)
{
    const bool withBackup = kind == Replaced || kind == ListWritten;
    if (kind == Replaced)
        keptCopies = true;
    else if (kind == ListWritten)
        listBackup = backup;
    appendLine(pending, char(kind), path, backup, withBackup);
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
        const QStringList names = QDir(QFile::decodeName(backupFolder)).entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : names)
            highest = std::max(highest, name.toInt());
        nextBackup = highest + 1;
    }
    return backupFolder + '/' + QByteArray::number(nextBackup++);
}

bool CopyJournal::keepCopy(const QByteArray &path, const QByteArray &backup)
{
    if (::link(path.constData(), backup.constData()) == 0)
        return true;
    std::vector<char> buffer(32768);
    const std::atomic<bool> noStop{false};
    return platform::replaceWithCopy(path, backup, buffer.data(), qint64(buffer.size()), noStop).outcome
        == platform::FileReplaceResult::Copied;
}

bool CopyJournal::putBack(const QByteArray &backup, const QByteArray &path)
{
    if (::rename(backup.constData(), path.constData()) == 0) {
        // Two names of one file: rename leaves both.
        if (exists(backup))
            ::unlink(backup.constData());
        return true;
    }
    if (errno != EXDEV)
        return false;
    std::vector<char> buffer(32768);
    const std::atomic<bool> noStop{false};
    if (platform::replaceWithCopy(backup, path, buffer.data(), qint64(buffer.size()), noStop).outcome
        != platform::FileReplaceResult::Copied)
        return false;
    ::unlink(backup.constData());
    return true;
}

bool CopyJournal::undo(const Entry &entry)
{
    switch (entry.kind) {
    case Created: {
        const platform::EntryKind kind = platform::entryKind(entry.path.toStdString());
        if (kind == platform::EntryKind::Missing || kind == platform::EntryKind::Folder)
            return true;
        return platform::removeEntry(entry.path.toStdString());
    }
    case Replaced:
        // No kept copy: the file was not touched yet.
        return !exists(entry.backup) || putBack(entry.backup, entry.path);
    case ListWritten:
        if (!entry.backup.isEmpty() && exists(entry.backup))
            return putBack(entry.backup, entry.path);
        return !exists(entry.path) || ::unlink(entry.path.constData()) == 0;
    case MadeFolder:
        // A folder that holds something of someone else's stays.
        return ::rmdir(entry.path.constData()) == 0 || errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST;
    case Overwritten:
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
    return !exists(journalPath) || readJournal(QFile::decodeName(journalPath), header, entries);
}

bool CopyJournal::rollBack()
{
    load();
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
        ::rmdir(backupFolder.constData());
        return true;
    }
    writeAll();
    return false;
}

bool CopyJournal::commit()
{
    if (fd >= 0 && !keptCopies) {
        // No user's file was replaced: nothing to read back.
        ::close(fd);
        fd = -1;
        if (!listBackup.isEmpty())
            ::unlink(listBackup.constData());
        ::unlink(journalPath.constData());
        ::rmdir(backupFolder.constData());
        entries.clear();
        return true;
    }
    if (!load())
        return false;
    QByteArrayList spare;
    QList<KeptFiles::KeptCopy> users; // a user's files: kept for their places until no record names them
    for (const Entry &entry : entries) {
        if (entry.kind == ListWritten && !entry.backup.isEmpty())
            spare.append(entry.backup);
        else if (entry.kind == Replaced && exists(entry.backup))
            users.append(KeptFiles::KeptCopy{QFile::decodeName(entry.path), QFile::decodeName(entry.backup)});
    }
    QString error;
    if (!KeptFiles::adoptAll(users, header.targets, &error)) {
        LOGBOOK_ERROR("[CopyJournal::commit] %s", local(error).constData());
        return false;
    }
    for (const QByteArray &backup : qAsConst(spare))
        ::unlink(backup.constData());
    ::unlink(journalPath.constData());
    ::rmdir(backupFolder.constData());
    entries.clear();
    return true;
}

bool CopyJournal::writeAll()
{
    QByteArray text = lineOf(versionTag, header.version.toUtf8());
    for (const QString &target : qAsConst(header.targets))
        text += lineOf(targetTag, target.toUtf8());
    for (const Entry &entry : entries)
        text += lineOf(entry.kind, entry.path, entry.backup, entry.kind == Replaced || entry.kind == ListWritten);
    const QByteArray temporary = journalPath + ".new";
    const int out = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    const bool written = writeWhole(out, text);
    if (::close(out) != 0 || !written || ::rename(temporary.constData(), journalPath.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool CopyJournal::readJournal(const QString &path, Header &header, std::vector<Entry> &entries)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = file.readAll();
    // A line cut short (a write ended by a kill, a tail lost with the power) was never acted on.
    text.truncate(text.lastIndexOf('\n') + 1);
    const QByteArrayList lines = text.split('\n');
    header = Header();
    entries.clear();
    for (const QByteArray &line : lines) {
        if (line.size() < 2 || line.at(1) != ' ' || !wellFormed(line))
            continue;
        const QByteArrayList fields = line.mid(2).split(' ');
        const QByteArray first = QByteArray::fromPercentEncoding(fields.value(0));
        const QByteArray second = QByteArray::fromPercentEncoding(fields.value(1));
        switch (line.at(0)) {
        case versionTag:
            header.version = QString::fromUtf8(first);
            break;
        case targetTag:
            header.targets.append(QString::fromUtf8(first));
            break;
        case MadeFolder:
        case Created:
        case Overwritten:
        case Replaced:
        case ListWritten:
            if (!first.isEmpty())
                entries.push_back(Entry{line.at(0), first, second});
            break;
        default:
            break;
        }
    }
    return true;
}

int CopyJournal::recoverAll(const QString &dataFolder, const RecordCheck &isRecorded)
{
    int found = 0;
    const QStringList items = QDir(dataFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : items) {
        const QString itemFolder = dataFolder + QLatin1Char('/') + name;
        CopyJournal journal(itemFolder);
        if (!exists(journal.journalPath))
            continue;
        ++found;
        if (!readJournal(QFile::decodeName(journal.journalPath), journal.header, journal.entries))
            continue;
        const bool listWritten = std::any_of(journal.entries.begin(), journal.entries.end(),
                                             [](const Entry &entry) { return entry.kind == ListWritten; });
        const int recorded = isRecorded(name, journal.header.version, journal.header.targets);
        if (recorded < 0)
            continue;
        if (listWritten && recorded == 1) {
            LOGBOOK_INFO("[CopyJournal::recoverAll] %s was recorded, its copy is kept", local(name).constData());
            journal.commit();
        } else {
            LOGBOOK_INFO("[CopyJournal::recoverAll] %s was not recorded, its interrupted copy is undone",
                         local(name).constData());
            journal.rollBack();
        }
    }
    return found;
}
