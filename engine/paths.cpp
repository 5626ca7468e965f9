/*
 * Builds the folders and file paths the program works in and holds the helpers that act on them:
 * emptying trees, reading and writing JSON, comparing versions and checking folders a user typed.
 * Paths in the data folder start at dataDir; unpacking goes from unpackRoot through tempSubDir to
 * newUnpackDir, each step handing on an empty string when the private root could not be had. Many
 * path getters also create the folder they name, so calling them changes the disk. Failures come
 * back as false or an empty string, and the JSON helpers add a text through an optional error
 * pointer.
 */
#include "engine/paths.h"

#include "engine/placeresolver.h"

#include "engine/wsconfig.h"
#include "platform/appdata.h"
#include "platform/filesystem.h"
#include "platform/registrystore.h"
#include "platform/specialfolders.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextStream>
#include <QVector>

#include <climits>

namespace {

const QString &separator()
{
    static const QString sep = QString(QDir::separator());
    return sep;
}

const char *const UninstallKey = "HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Reads up to four numbers the way "%d.%d.%d.%d" scans them: blanks before a number are
// skipped, a sign is allowed, reading stops at the first text that does not fit. Numbers
// beyond the range of int are clamped.
void scanVersion(const QString &text, long long parts[4])
{
    // Numbers that are not reached keep what the caller put in `parts`, so the caller sets them to
    // zero first: "1.2b" gives 1, 2 and leaves the last two. The byte array ends in a zero byte,
    // which fits no test below and so ends the scan.
    const QByteArray bytes = text.toLatin1();
    const char *p = bytes.constData();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (*p != '.')
                return;
            ++p;
        }
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }
        if (*p < '0' || *p > '9')
            return;
        long long value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Once the value has passed INT_MAX further digits are read but not added. It can
            // therefore reach at most about ten times INT_MAX, which a long long holds, and the
            // clamp below still sees that it was too large.
            if (value <= INT_MAX)
                value = value * 10 + (*p - '0');
        }
        value = negative ? -value : value;
        if (value > INT_MAX)
            value = INT_MAX;
        if (value < INT_MIN)
            value = INT_MIN;
        parts[i] = value;
    }
}

// Gives the owner every right on a folder and the folders below it (links are not followed),
// so that a folder left without write or search rights can be emptied.
void openFolders(const QString &path)
{
    // The link test comes first because isDir follows links: without it the rights of a folder
    // outside the tree would be changed. The listing below also returns links to folders, and this
    // test turns them away.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return;
    const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // The rights are widened before the folder is listed, since a folder without read and search
    // rights would show none of its subfolders. Rights already there for others are kept.
    if ((info.permissions() & owner) != owner)
        QFile::setPermissions(path, info.permissions() | owner);
    const QFileInfoList folders =
        QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &folder : folders)
        openFolders(folder.filePath());
}

// `path` with every link of its existing part resolved (the rest as written), and the identities
// (device, inode) of the folder, when it exists, and of every folder above it, nearest first.
struct ResolvedFolder
{
    QString path;
    bool exists = false;
    QVector<QPair<unsigned long long, unsigned long long>> chain;
};

ResolvedFolder resolveFolder(const QString &path)
{
    ResolvedFolder folder;
    // An empty path must stop here, because absoluteFilePath would otherwise make something of the
    // working directory.
    if (path.isEmpty())
        return folder;
    // The folder as the file system names it (links resolved, names as their folders hold them),
    // then the folders it is in, from the deepest one that is there.
    PlaceResolver places;
    folder.path = places.folder(QFileInfo(path).absoluteFilePath());
    if (folder.path.isEmpty())
        return folder;
    bool deepest = true;
    // Climbs from the folder to the root and records what is there. For "/a/b/c" with "c" missing,
    // the chain is /a/b, /a, / and `exists` stays false, because the first entry found is not the
    // folder itself.
    for (QString above = folder.path;; above = QFileInfo(above).path()) {
        const platform::EntryStatus status = platform::entryStatus(QFile::encodeName(above).toStdString());
        if (status.kind != platform::EntryKind::Missing && status.kind != platform::EntryKind::Unknown) {
            folder.exists = folder.exists || (deepest && above == folder.path);
            deepest = false;
            folder.chain.append(qMakePair(status.device, status.inode));
        }
        if (above == QLatin1String("/") || above.isEmpty())
            break;
    }
    return folder;
}

// Whether the clean absolute path `inner` is `outer` or lies below it.
bool isSameOrInside(const QString &inner, const QString &outer)
{
    if (inner == outer || outer == QLatin1String("/"))
        return true;
    // The character after the prefix must be a slash, or "/data/ab" would count as inside
    // "/data/a". The index is in range: `inner` starts with `outer` and differs from it, so it is
    // longer.
    return inner.startsWith(outer) && inner.at(outer.size()) == QLatin1Char('/');
}

} // namespace

QString dataDir()
{
    const QString path = platform::applicationDataRoot() + separator() + QStringLiteral("Kestrelgrid")
        + separator() + QStringLiteral("Plugin-client");
    QDir().mkpath(path);
    return path;
}

QString dataSubDir(const QString &name)
{
    const QString path = dataDir() + separator() + name;
    QDir().mkpath(path);
    return path;
}

QString fileListPath(const QString &name)
{
    const QString folder = dataDir() + separator() + name + separator();
    QDir dir(folder);
    // mkdir makes one level only, which is enough for a plain folder name because dataDir has just
    // made the parent. The list file itself is not created.
    if (!dir.exists())
        QDir().mkdir(folder);
    return dir.filePath(QStringLiteral("file_list.json"));
}

QString unpackRoot()
{
    // The temporary folder is shared by every user here: each user unpacks in a private folder
    // of their own under it, so no one can plant files that would be installed as the package,
    // and no one's folder blocks another user.
    const std::string own =
        platform::makeUserPrivateDirectory(QFile::encodeName(QDir::tempPath()).toStdString(), "addonwright");
    const QString root = QDir::toNativeSeparators(QFile::decodeName(own.c_str()) + separator()
                                                  + QStringLiteral("Kestrelgrid"));
    // An empty `own` is tested before `root` is used, as `root` would then start at the top of the
    // file system. Callers must treat the empty result as a refusal to unpack.
    if (own.empty() || !platform::makePrivateDirectory(QFile::encodeName(root).toStdString())) {
        qWarning() << "unpack folder is not private:" << root;
        return QString();
    }
    const QString path = root + separator() + QStringLiteral("Plugin-client");
    QDir().mkpath(path);
    return path;
}

QString tempSubDir(const QString &name)
{
    const QString root = unpackRoot();
    // Without this test the path would become a separator plus `name`, a folder at the root of the
    // file system.
    if (root.isEmpty())
        return QString();
    const QString path = root + separator() + name;
    QDir().mkpath(path);
    return path;
}

QString newUnpackDir(const QString &name)
{
    const QString parent = tempSubDir(name);
    if (parent.isEmpty())
        return QString();
    // The parent is shared by all runs with the same `name`; the unique folder keeps the files of
    // one run apart from those of another.
    const std::string path = platform::makeUniqueDirectory(QFile::encodeName(parent).toStdString(), "run-");
    return path.empty() ? QString() : QDir::toNativeSeparators(QFile::decodeName(path.c_str()));
}

bool removeTree(const QString &path)
{
    const QFileInfo info(path);
    // A link is removed itself and its target stays. isSymLink is asked before exists, which
    // follows the link and would report a dangling one as missing.
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return QFile::remove(path);
    // A path that is already gone counts as removed, so the call can be repeated.
    if (!info.exists())
        return true;
    openFolders(path);
    return QDir(path).removeRecursively();
}

bool emptyFolder(const QString &path)
{
    const QFileInfo info(path);
    // Unlike removeTree, a missing folder or a link is a failure here, and the folder itself stays
    // in place.
    if (info.isSymLink() || !info.isDir())
        return false;
    openFolders(path);
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    bool emptied = true;
    // One entry that cannot be removed does not stop the others from going. The folder is then
    // read again, so an entry that appeared meanwhile also makes the result false.
    for (const QFileInfo &entry : entries) {
        if (!removeTree(entry.filePath()))
            emptied = false;
    }
    return emptied && QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

QString joinPath(const QString &a, const QString &b)
{
    return a + separator() + b;
}

QString serverFileUrl(const QString &name)
{
    return WSConfig::instance()->getHostUrl() + QStringLiteral("/") + QStringLiteral("desktop/vedediz/")
        + QStringLiteral("/") + name;
}

QString resolvePath(const QString &text)
{
    QString path;
    // Text with "CSIDL_" in it is looked up as a special folder, any other text as the name of an
    // environment variable. An unset variable gives an empty path, and then no folder is made.
    if (text.contains(QLatin1String("CSIDL_")))
        path = specialFolderPath(text);
    else if (!text.isEmpty())
        path = qEnvironmentVariable(text.toLocal8Bit().constData());

    if (!path.isEmpty() && !QDir(path).exists())
        QDir().mkdir(path);
    return path;
}

QString specialFolderPath(const QString &name)
{
    return platform::specialFolderPath(csidlFromName(name));
}

int csidlFromName(const QString &name)
{
    static const struct {
        const char *name;
        int csidl;
    } table[] = {
        {"CSIDL_MYDOCUMENTS", platform::CsidlMyDocuments},
        {"CSIDL_APPDATA", platform::CsidlAppData},
        {"CSIDL_DESKTOP", platform::CsidlDesktop},
        {"CSIDL_LOCAL_APPDATA", platform::CsidlLocalAppData},
        {"CSIDL_COMMON_DOCUMENTS", platform::CsidlCommonDocuments},
        {"CSIDL_PROFILE", platform::CsidlProfile},
        {"CSIDL_COMMON_APPDATA", platform::CsidlCommonAppData},
        {"CSIDL_COMMON_PROGRAMS", platform::CsidlCommonPrograms},
    };
    for (const auto &row : table) {
        if (name == QLatin1String(row.name))
            return row.csidl;
    }
    // The match above is exact and case-sensitive; a name that is not in the table falls back to
    // the desktop folder.
    return platform::CsidlDesktop;
}

QString readUninstallValue(const QString &key, const QString &valueName)
{
    return platform::readRegistryText(QLatin1String(UninstallKey) + QLatin1Char('\\') + key, valueName);
}

bool readJson(const QString &path, QJsonObject &object, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "File open failed :" << path;
        if (error)
            *error = file.errorString();
        return false;
    }
    QTextStream stream(&file);
    stream.setCodec("UTF-8");
    QString text = stream.readAll();
    // Zero characters are dropped before parsing, because the JSON parser would reject the text
    // over them.
    text.remove(QChar(0));

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // An empty document can come without a parse error, so it gets a message of its own below.
    // `object` is set only after this test and keeps its old content on failure.
    if (document.isNull() || document.isEmpty() || parseError.error != QJsonParseError::NoError) {
        qDebug().noquote() << "File parse failed :" << path << parseError.errorString();
        if (error)
            *error = parseError.error == QJsonParseError::NoError ? QStringLiteral("empty JSON document")
                                                                   : parseError.errorString();
        return false;
    }
    file.close();
    object = document.object();
    return true;
}

bool writeJson(const QString &path, const QJsonObject &object, QString *error)
{
    // Cleared first, so a text left from an earlier call is not taken for a failure of this one.
    if (error)
        error->clear();
    QDir().mkpath(QFileInfo(path).absolutePath());

    // The new text goes to a temporary file beside the old one, which it replaces only
    // once it is completely written.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning("Couldn't open save file.");
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // A short write, as on a full disk, counts as a failure. Cancelling drops the temporary file,
    // and the file at `path` keeps its old content.
    if (file.write(data) != data.size()) {
        qWarning("Couldn't write save file.");
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        qWarning("Couldn't write save file.");
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

int compareVersion(const QString &a, const QString &b)
{
    long long left[4] = {0, 0, 0, 0};
    long long right[4] = {0, 0, 0, 0};
    scanVersion(a, left);
    scanVersion(b, right);
    for (int i = 0; i < 4; ++i) {
        const long long diff = left[i] - right[i];
        if (diff != 0)
            return diff > INT_MAX ? INT_MAX : diff < INT_MIN ? INT_MIN : int(diff);
    }
    return 0;
}

QString absoluteFolder(const QString &typed)
{
    QString path = typed.trimmed();
    // Blanks and line ends around the text are already trimmed, so only control characters inside
    // the path lead to refusal.
    if (path.isEmpty() || hasControlCharacter(path))
        return QString();
    // Only the user's own home is expanded: "~/a" becomes the home path plus "/a", while "~name/a"
    // stays relative and is refused below.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    if (!QDir::isAbsolutePath(path))
        return QString();
    return QDir::cleanPath(path);
}

bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

bool foldersMeet(const QString &a, const QString &b)
{
    const ResolvedFolder first = resolveFolder(a);
    const ResolvedFolder second = resolveFolder(b);
    if (first.path.isEmpty() || second.path.isEmpty())
        return false;
    // The spelling with every link resolved; then the folders themselves, which also finds a
    // folder mounted twice.
    if (isSameOrInside(first.path, second.path) || isSameOrInside(second.path, first.path))
        return true;
    // The first identity in a chain is the folder's own only when the folder exists, hence the
    // guards. Without them two missing folders /a/x and /a/y would meet, since both chains begin
    // with /a.
    return (second.exists && first.chain.contains(second.chain.value(0)))
        || (first.exists && second.chain.contains(first.chain.value(0)));
}

QString chooseFolder()
{
    QFileDialog dialog;
    dialog.setWindowTitle(QObject::tr("Select Folder"));
    dialog.setDirectory(QStringLiteral("."));
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    // exec blocks until the dialog is closed; cancelling gives the empty string.
    if (dialog.exec() == QDialog::Accepted) {
        const QStringList files = dialog.selectedFiles();
        if (!files.isEmpty())
            return files.first();
    }
    return QString();
}
