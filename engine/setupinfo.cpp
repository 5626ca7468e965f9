#include "engine/setupinfo.h"

#include <QDir>

QString PluginSetupInfo::displayPath() const
{
    return displayPathOf(install_path);
}

QString displayPathOf(const QStringList &folders)
{
    if (folders.isEmpty())
        return QString();
    if (folders.size() == 1)
        return folders.first();
    QDir dir(folders.first());
    // cdUp leaves the folder as it is when nothing exists above it.
    dir.cdUp();
    return dir.absolutePath();
}
