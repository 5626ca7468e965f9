#include "engine/scanlocalinstalledsoft.h"

#include "engine/paths.h"
#include "engine/setupinfo.h"
#include "platform/registrystore.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QSet>
#include <QVariant>

QString InstalledSoftInfo::displayPath() const
{
    return displayPathOf(installPaths);
}

namespace {

// The type whose registry hint also names a folder to install into.
const int registryFolderType = 2001;

struct PendingFolder
{
    QString path;      // as the walk reached it
    QString canonical; // with every link resolved
    int parent;        // queue index of the folder it was listed in; -1 for the root
};

// Whether the folder's real location is one of the folders it was reached through: entering
// it would walk a link cycle.
bool closesCycle(const QList<PendingFolder> &queue, int index)
{
    const QString &canonical = queue.at(index).canonical;
    for (int i = queue.at(index).parent; i >= 0; i = queue.at(i).parent) {
        if (queue.at(i).canonical == canonical)
            return true;
    }
    return false;
}

QString childCanonical(const PendingFolder &parent, const QFileInfo &entry)
{
    if (entry.isSymLink())
        return entry.canonicalFilePath();
    if (parent.canonical.endsWith(QLatin1Char('/')))
        return parent.canonical + entry.fileName();
    return parent.canonical + QLatin1Char('/') + entry.fileName();
}

} // namespace

ScanLocalInstalledSoft::ScanLocalInstalledSoft(int cgid, const QList<InstalledSoftInfo> &rules,
                                               QObject *parent)
    : QObject(parent)
    , rules(rules)
    , cgid(cgid)
{
}

void ScanLocalInstalledSoft::run()
{
    for (const InstalledSoftInfo &rule : qAsConst(rules)) {
        const QString root = rule.env_path.isEmpty() ? rule.install_dir
                                                     : joinPath(resolvePath(rule.env_path), rule.install_dir);
        scanInstallPath(root, rule);
    }
    emit scanFinished(cgid);
}

bool ScanLocalInstalledSoft::scanInstallPath(const QString &root, const InstalledSoftInfo &rule)
{
    if (root.isEmpty() || !QDir(root).exists())
        return false;

    const QString idText = QString::number(rule.id);
    const QString keyFile = rule.key_file.toLower();
    const QString keyWord = rule.search_key_word.toLower();

    // Breadth-first, folders first and then by name within a folder. A link back into a folder
    // it was reached through is not entered, so a cycle ends the walk; a folder reached along
    // two paths without a cycle is walked along both.
    QStringList fileMatches;   // the folders of matching files, in walk order
    QStringList folderMatches; // matching folders, in queue order
    QList<PendingFolder> queue;
    QHash<QString, int> timesEntered;
    queue.append({root, QFileInfo(root).canonicalFilePath(), -1});
    for (int i = 0; i < queue.size(); ++i) {
        const PendingFolder folder = queue.at(i);
        if (!keyWord.isEmpty() && folder.path.toLower().contains(keyWord))
            folderMatches.append(folder.path);
        if (folder.canonical.isEmpty() || closesCycle(queue, i))
            continue;
        // Links can make the same folder reachable along very many paths: walk each real
        // folder along a bounded number of them, so the walk stays proportional to the tree.
        int &walks = timesEntered[folder.canonical];
        if (walks >= ScanLocalInstalledSoft::kMaxWalksPerFolder)
            continue;
        ++walks;

        const QFileInfoList entries = QDir(folder.path).entryInfoList(
            QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir()) {
                queue.append({entry.absoluteFilePath(), childCanonical(folder, entry), i});
                continue;
            }
            const QString lowerPath = entry.absoluteFilePath().toLower();
            if (!lowerPath.contains(idText))
                continue;
            if (entry.fileName().toLower() == keyFile
                || (!keyWord.isEmpty() && lowerPath.contains(keyWord)))
                fileMatches.append(entry.absolutePath());
        }
    }

    QStringList found;
    const QStringList matches = fileMatches + folderMatches;
    if (rule.script_in_public_path == QLatin1String("true")) {
        // The plug-in goes into the search root itself.
        if (!matches.isEmpty())
            found.append(root);
    } else {
        QSet<QString> seen;
        for (const QString &folder : matches) {
            if (!seen.contains(folder)) {
                seen.insert(folder);
                found.append(folder);
            }
        }
    }

    bool hintPasses = true;
    QString hintFolder;
    if (!rule.reg_path.isEmpty() && !rule.reg_key.isEmpty()) {
        hintFolder = readRegValue(rule.reg_path, rule.reg_key);
        hintPasses = !hintFolder.isEmpty() && QFileInfo(hintFolder).isDir();
    }
    if (rule.type == registryFolderType) {
        if (!hintPasses)
            found.clear();
        else if (!found.isEmpty() && !hintFolder.isEmpty())
            found.append(hintFolder);
    }

    if (!found.isEmpty() && hintPasses) {
        InstalledSoftInfo result = rule;
        result.installPaths = found;
        results.append(result);
    }
    return true;
}

QString ScanLocalInstalledSoft::readRegValue(const QString &path, const QString &key) const
{
    // The store has one view: the 64-bit view is the same as the native one.
    return platform::readRegistryText(path, key);
}
