#include "engine/scanlocalinstalledsoft.h"

#include "engine/folderwalk.h"
#include "engine/ownedpath.h"
#include "engine/paths.h"
#include "engine/placeresolver.h"
#include "engine/setupinfo.h"
#include "platform/registrystore.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QVariant>

QString InstalledSoftInfo::displayPath() const
{
    return displayPathOf(installPaths);
}

namespace {

// The type whose registry hint also names a folder to install into.
const int registryFolderType = 2001;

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

    // Breadth-first, folders first and then by name within a folder (see FolderWalk for links).
    QStringList fileMatches;   // the folders of matching files, in walk order
    QStringList folderMatches; // matching folders, in queue order
    FolderWalk walk(root);
    for (int i = 0; i < walk.size(); ++i) {
        const QString folder = walk.path(i);
        if (!keyWord.isEmpty() && folder.toLower().contains(keyWord))
            folderMatches.append(folder);
        if (!walk.enter(i))
            continue;

        const QFileInfoList entries = QDir(folder).entryInfoList(
            QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name);
        for (const QFileInfo &entry : entries) {
            if (entry.isDir()) {
                walk.addChild(i, entry);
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

    // One folder is one entry however it is reached (the walk's and the hint's names differ, a
    // link leads to a folder the walk finds too): the file system says which folder a name is.
    // Of its names, the folder's own (no link on the way) is kept where one turns up.
    QStringList found;
    QHash<QString, int> seen; // place -> index in found
    PlaceResolver places;
    const auto add = [&](const QString &folder) {
        const QString written = placePath(QFileInfo(folder).absoluteFilePath());
        if (written.isEmpty())
            return;
        const QString place = places.folder(written);
        const auto known = seen.constFind(place);
        if (known == seen.constEnd()) {
            seen.insert(place, found.size());
            found.append(written);
        } else if (written == place) {
            found[known.value()] = written;
        }
    };
    const QStringList matches = fileMatches + folderMatches;
    if (rule.script_in_public_path == QLatin1String("true")) {
        // The plug-in goes into the search root itself.
        if (!matches.isEmpty())
            add(root);
    } else {
        for (const QString &folder : matches)
            add(folder);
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
            add(hintFolder);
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
