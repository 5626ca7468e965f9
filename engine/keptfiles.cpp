#include "engine/keptfiles.h"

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
    Q_UNUSED(place)
    Q_UNUSED(keptCopy)
    Q_UNUSED(folders)
    if (error)
        *error = QStringLiteral("the kept-files store is not ready");
    return false;
}

bool restoreUnclaimedKeptFiles(QString *error)
{
    if (error)
        error->clear();
    return true;
}
