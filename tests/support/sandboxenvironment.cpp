/*
 * Redirects the environment into a temporary folder. Each change goes through set(), which notes
 * in m_saved what a variable held before its first change, and the destructor plays those notes
 * back.
 */
#include "tests/support/sandboxenvironment.h"

#include <QDir>

SandboxEnvironment::SandboxEnvironment()
{
    // Without a folder the environment stays untouched.
    if (!m_dir.isValid())
        return;
    // shared/etc and registry.ini are not made here; the variables below only name them.
    const QStringList folders = {"home/.config", "home/.local/share", "home/.cache", "shared/share1",
                                 "shared/share2", "appdata", "tmp"};
    for (const QString &folder : folders)
        QDir().mkpath(path(folder));
    set("HOME", QFile::encodeName(path("home")));
    set("XDG_CONFIG_HOME", QFile::encodeName(path("home/.config")));
    set("XDG_DATA_HOME", QFile::encodeName(path("home/.local/share")));
    set("XDG_CACHE_HOME", QFile::encodeName(path("home/.cache")));
    set("XDG_DATA_DIRS", QFile::encodeName(path("shared/share1") + ':' + path("shared/share2")));
    set("XDG_CONFIG_DIRS", QFile::encodeName(path("shared/etc")));
    set("APPDATA", QFile::encodeName(path("appdata")));
    set("TMPDIR", QFile::encodeName(path("tmp")));
    set("ADDONWRIGHT_REGISTRY", QFile::encodeName(path("registry.ini")));
}

SandboxEnvironment::~SandboxEnvironment()
{
    // This runs before m_dir is destroyed, so the variables stop pointing into the folder before
    // it is removed.
    for (int i = m_saved.size() - 1; i >= 0; --i) {
        const auto &entry = m_saved.at(i);
        if (entry.second.first)
            qputenv(entry.first.constData(), entry.second.second);
        else
            qunsetenv(entry.first.constData());
    }
}

void SandboxEnvironment::set(const char *name, const QByteArray &value)
{
    bool known = false;
    for (const auto &entry : qAsConst(m_saved))
        known = known || entry.first == name;
    // Only the first change is noted: after a test sets HOME again, the value from before the
    // sandbox still comes back.
    if (!known)
        m_saved.append({QByteArray(name), {qEnvironmentVariableIsSet(name), qgetenv(name)}});
    // An empty value that is not null sets the variable to an empty string.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}
