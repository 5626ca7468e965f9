#include "engine/itempackages.h"

#include "engine/settingconfig.h"
#include "engine/setupitem.h"
#include "tools/log/logcall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kInstalled[] = "installed";
const char kDownload[] = "download";
const char kRecording[] = "recording";

// What a folder's list says: the package its item was installed from, the downloads that were
// started and not settled since, and the downloaded package its item was about to be recorded
// from, with the version of that record.
struct PackageList
{
    QString installed;
    QStringList downloads;
    QString recording;
    QString recordingVersion;

    bool isEmpty() const { return installed.isEmpty() && downloads.isEmpty() && recording.isEmpty(); }
};

QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

QString listPath(const QString &folder)
{
    return folder + QLatin1Char('/') + ItemPackages::listName();
}

// A name the list may hold: a package name, never one of the list's own files.
bool isListedName(const QString &name)
{
    return isPackageFileName(name) && !name.toCaseFolded().startsWith(ItemPackages::listName());
}

PackageList readList(const QString &folder)
{
    PackageList list;
    QFile file(listPath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return list;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int space = line.indexOf(' ');
        if (space < 0)
            continue;
        const QByteArray kind = line.left(space);
        QByteArray rest = line.mid(space + 1);
        QByteArray version;
        if (kind == kRecording) {
            const int second = rest.indexOf(' ');
            if (second < 0)
                continue;
            version = rest.mid(second + 1);
            rest.truncate(second);
        }
        const QString name = QUrl::fromPercentEncoding(rest);
        if (!isListedName(name))
            continue;
        if (kind == kInstalled) {
            list.installed = name;
        } else if (kind == kDownload && !list.downloads.contains(name)) {
            list.downloads.append(name);
        } else if (kind == kRecording) {
            list.recording = name;
            list.recordingVersion = QUrl::fromPercentEncoding(version);
        }
    }
    return list;
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Replaces the list as a whole (a new file renamed over the old), on the disk before it returns;
// an empty list is removed.
bool writeList(const QString &folder, const PackageList &list, QString *error)
{
    const QString path = listPath(folder);
    if (list.isEmpty()) {
        if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
            *error = systemError(errno);
            return false;
        }
        return true;
    }
    QByteArray text;
    if (!list.installed.isEmpty())
        text += QByteArray(kInstalled) + ' ' + QUrl::toPercentEncoding(list.installed) + '\n';
    for (const QString &name : list.downloads)
        text += QByteArray(kDownload) + ' ' + QUrl::toPercentEncoding(name) + '\n';
    if (!list.recording.isEmpty()) {
        text += QByteArray(kRecording) + ' ' + QUrl::toPercentEncoding(list.recording) + ' '
                + QUrl::toPercentEncoding(list.recordingVersion) + '\n';
    }

    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".new"));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *error = systemError(errno);
        return false;
    }
    int failure = 0;
    for (qint64 done = 0; done < text.size() && !failure;) {
        const ssize_t written = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (written > 0)
            done += written;
        else if (written == 0 || errno != EINTR)
            failure = written == 0 ? EIO : errno;
    }
    if (!failure && ::fsync(fd) != 0)
        failure = errno;
    ::close(fd);
    if (!failure && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
        failure = errno;
    if (failure) {
        *error = systemError(failure);
        ::unlink(temporary.constData());
        return false;
    }
    syncFolder(folder);
    return true;
}

bool isPlainFile(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Removes a noted package; true when nothing of it is left at its place. A folder there is
// not the program's download: it is left as it is, and no longer noted.
bool removePackage(const QString &folder, const QString &name)
{
    const QString path = folder + QLatin1Char('/') + name;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info;
    if (::lstat(encoded.constData(), &info) != 0)
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode))
        return true;
    if (::unlink(encoded.constData()) == 0 || errno == ENOENT) {
        LOGBOOK_INFO("[ItemPackages::settle] package %s removed", local(QDir::toNativeSeparators(path)).constData());
        return true;
    }
    LOGBOOK_ERROR("[ItemPackages::settle] package %s cannot be removed: %s",
                  local(QDir::toNativeSeparators(path)).constData(), local(systemError(errno)).constData());
    return false;
}

// Every noted package but `keep` goes; the list then names `keep` as installed (when its file
// is there) and whatever could not be removed, for a later settling.
void keepOnly(const QString &folder, const PackageList &list, const QString &keep)
{
    PackageList left;
    QStringList names = list.downloads;
    for (const QString &name : {list.installed, list.recording}) {
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    for (const QString &name : qAsConst(names)) {
        if (name != keep && !removePackage(folder, name))
            left.downloads.append(name);
    }
    if (!keep.isEmpty() && isPlainFile(folder + QLatin1Char('/') + keep))
        left.installed = keep;
    QString error;
    if (!writeList(folder, left, &error)) {
        LOGBOOK_ERROR("[ItemPackages::settle] %s cannot be updated: %s",
                      local(QDir::toNativeSeparators(listPath(folder))).constData(), local(error).constData());
    }
    ::unlink(QFile::encodeName(listPath(folder) + QStringLiteral(".new")).constData());
}

// The one package a folder keeps when it is settled. Only a recorded item keeps one: the
// package it was being recorded from when the record is that one (its download had ended),
// else the one it was installed from, unless a download under that name was started since
// (the file may be cut short). A download that was only started never stays.
QString keptPackage(const PackageList &list, const ItemPackages::ItemRecord &record)
{
    if (!record.installed)
        return QString();
    if (!list.recording.isEmpty() && record.version == list.recordingVersion)
        return list.recording;
    return list.downloads.contains(list.installed) ? QString() : list.installed;
}

// Rewrites the list with `fileName` as the package being recorded (none when empty).
void writeRecording(const QString &folder, const QString &fileName, const QString &version)
{
    PackageList list = readList(folder);
    list.recording = fileName;
    list.recordingVersion = version;
    QString error;
    if (!writeList(folder, list, &error)) {
        LOGBOOK_ERROR("[ItemPackages::noteRecording] %s cannot be updated: %s",
                      local(QDir::toNativeSeparators(listPath(folder))).constData(), local(error).constData());
    }
}

} // namespace

QString ItemPackages::listName()
{
    return QStringLiteral("downloaded_packages");
}

bool ItemPackages::noteDownload(const QString &folder, const QString &fileName, QString *error)
{
    if (!isListedName(fileName)) {
        *error = QStringLiteral("\"%1\" cannot name a package").arg(fileName);
        return false;
    }
    QDir().mkpath(folder);
    PackageList list = readList(folder);
    if (list.downloads.contains(fileName))
        return true;
    list.downloads.append(fileName);
    QString reason;
    if (!writeList(folder, list, &reason)) {
        *error = QStringLiteral("the download cannot be noted in %1: %2")
                     .arg(QDir::toNativeSeparators(listPath(folder)), reason);
        return false;
    }
    return true;
}

void ItemPackages::installedFrom(const QString &folder, const QString &fileName)
{
    keepOnly(folder, readList(folder), fileName);
}

void ItemPackages::noteRecording(const QString &folder, const QString &fileName, const QString &version)
{
    if (isListedName(fileName))
        writeRecording(folder, fileName, version);
}

void ItemPackages::dropRecording(const QString &folder)
{
    if (!readList(folder).recording.isEmpty())
        writeRecording(folder, QString(), QString());
}

void ItemPackages::settle(const QString &folder, const ItemRecord &record)
{
    const PackageList list = readList(folder);
    if (list.isEmpty() && !QFile::exists(listPath(folder)))
        return;
    keepOnly(folder, list, keptPackage(list, record));
}

int ItemPackages::settleAll(const QString &dataDir, const SettingConfig &records)
{
    int found = 0;
    const QStringList names = itemFolderNames(dataDir);
    for (const QString &name : names) {
        const QString folder = dataDir + QLatin1Char('/') + name;
        if (!QFileInfo::exists(listPath(folder)))
            continue;
        ++found;
        settle(folder, recordOf(records, name));
    }
    return found;
}

ItemPackages::ItemRecord ItemPackages::recordOf(const SettingConfig &records, const QString &name)
{
    ItemRecord record;
    const QList<PluginSetupInfo> plugins = records.getPluginSetupList();
    for (const PluginSetupInfo &plugin : plugins) {
        if (plugin.cg_name == name && plugin.is_installed) {
            record.installed = true;
            record.version = plugin.version;
        }
    }
    const ClientSetupInfo client = records.getClientSetup();
    if (!record.installed && client.is_installed && client.soft_name == name) {
        record.installed = true;
        record.version = client.version;
    }
    return record;
}
