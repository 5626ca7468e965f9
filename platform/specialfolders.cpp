#include "platform/specialfolders.h"

#include "platform/appdata.h"

#include <QDir>
#include <QStandardPaths>

namespace platform {
namespace {

QString writable(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location);
}

// The first system-wide entry of an XDG search list: Qt lists the user's own folder first.
QString firstShared(QStandardPaths::StandardLocation location)
{
    const QStringList all = QStandardPaths::standardLocations(location);
    const QString own = QStandardPaths::writableLocation(location);
    for (const QString &dir : all) {
        if (dir != own)
            return dir;
    }
    return QString();
}

} // namespace

QString specialFolderPath(int csidl)
{
    QString path;
    switch (csidl) {
    case CsidlDesktop:
        path = writable(QStandardPaths::DesktopLocation);
        break;
    case CsidlMyDocuments:
        path = writable(QStandardPaths::DocumentsLocation);
        break;
    case CsidlCommonPrograms:
        path = firstShared(QStandardPaths::ApplicationsLocation);
        break;
    case CsidlAppData:
        path = writable(QStandardPaths::GenericConfigLocation);
        break;
    case CsidlLocalAppData:
        // Not the XDG data folder: without APPDATA that is where the data folder lies, and a
        // client installed below "<local>/Kestrelgrid" would share it with the records.
        path = localApplicationDataRoot();
        break;
    case CsidlCommonAppData:
    case CsidlCommonDocuments:
        path = firstShared(QStandardPaths::GenericDataLocation);
        break;
    case CsidlProfile:
        path = QDir::homePath();
        break;
    default:
        return QString();
    }
    if (path.isEmpty())
        return QString();
    return QDir::toNativeSeparators(QDir::cleanPath(path));
}

} // namespace platform
