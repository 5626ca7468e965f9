#include "engine/setupitem.h"

#include <QDir>

#include <algorithm>

namespace {

// Entries of the data folder that are the program's own, folded to one case. Names that begin
// with the run lock's are kept for it too (a lock may take a companion file beside it, as
// QLockFile's "<lock>.rmlock").
bool isDataFolderEntry(const QString &folded)
{
    return folded == QLatin1String("local") || folded.startsWith(QLatin1String("addonwright.lock"))
           || folded.endsWith(QLatin1String(".log"));
}

} // namespace

bool isSafeLocalName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0)
            return false;
    }
    return true;
}

bool isItemFolderName(const QString &name)
{
    return isSafeLocalName(name) && !isDataFolderEntry(name.toCaseFolded());
}

QStringList itemFolderNames(const QString &dataFolder)
{
    QStringList names = QDir(dataFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                                                   QDir::Name);
    names.erase(std::remove_if(names.begin(), names.end(), [](const QString &name) { return !isItemFolderName(name); }),
                names.end());
    return names;
}

bool isPackageFileName(const QString &name)
{
    const QString folded = name.toCaseFolded();
    return isSafeLocalName(name) && folded != QLatin1String("file_list.json")
           && !folded.startsWith(QLatin1String("file_list.json.")) && !folded.startsWith(QLatin1String("copy_journal"))
           && !folded.startsWith(QLatin1String("copy_backups")) && !folded.startsWith(QLatin1String("downloaded_packages"))
           && !folded.startsWith(QLatin1String("uninstalling"));
}
