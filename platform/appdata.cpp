/*
 * Derives both per-user data roots from the environment; the second extends the first, so they
 * move together.
 */
#include "platform/appdata.h"

#include <QDir>

namespace platform {

QString applicationDataRoot()
{
    const QString appData = qEnvironmentVariable("APPDATA");
    if (!appData.isEmpty())
        return QDir::cleanPath(appData);
    // A relative value is ignored: XDG_DATA_HOME=data still gives ~/.local/share.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.local/share"));
}

QString localApplicationDataRoot()
{
    return applicationDataRoot() + QStringLiteral("/programs");
}

} // namespace platform
