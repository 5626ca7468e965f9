/*
 * Lays out one user's folders below a root, hands them to that user and points the environment at
 * them. make() needs the rights to change owners, so it comes before the process that calls
 * apply() gives them up.
 */
#include "tests/support/userdatafolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Relative to the root; mkpath() also creates the parents, so "home" needs no entry of its own.
const QStringList kFolders{QStringLiteral("home/.config"), QStringLiteral("home/.local/share"),
                           QStringLiteral("home/.cache"), QStringLiteral("appdata"), QStringLiteral("tmp"),
                           QStringLiteral("config")};

} // namespace

UserDataFolders::UserDataFolders(const QString &root)
    : m_root(QDir::cleanPath(root))
{
}

QString UserDataFolders::path(const QString &relative) const
{
    return m_root + QLatin1Char('/') + relative;
}

QString UserDataFolders::dataFolder() const
{
    return path(QStringLiteral("appdata/Kestrelgrid/Plugin-client"));
}

QString UserDataFolders::configFolder() const
{
    return path(QStringLiteral("config"));
}

bool UserDataFolders::make(unsigned uid) const
{
    for (const QString &folder : kFolders) {
        if (!QDir().mkpath(path(folder)))
            return false;
    }
    QStringList folders{m_root};
    // Hidden is needed for the dot folders such as home/.config; without it they would keep the
    // creator as owner.
    QDirIterator it(m_root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        folders << it.next();
    for (const QString &folder : qAsConst(folders)) {
        const QByteArray name = QFile::encodeName(folder);
        // chmod() sets the mode whatever the umask was. The first failure stops the loop, leaving
        // earlier folders already changed.
        if (::chown(name.constData(), uid, uid) != 0 || ::chmod(name.constData(), 0700) != 0)
            return false;
    }
    return true;
}

void UserDataFolders::apply() const
{
    // Encodes paths as file names, the form in which they are read back from the environment.
    const auto set = [this](const char *name, const QString &relative) {
        qputenv(name, QFile::encodeName(path(relative)));
    };
    set("HOME", QStringLiteral("home"));
    set("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    set("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    set("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    set("APPDATA", QStringLiteral("appdata"));
    set("TMPDIR", QStringLiteral("tmp"));
    set("ADDONWRIGHT_REGISTRY", QStringLiteral("registry.ini"));
    set("ADDONWRIGHT_CONFIG_DIR", QStringLiteral("config"));
}
