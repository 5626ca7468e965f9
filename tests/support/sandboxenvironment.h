#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

// Points every folder the program may look at or create (home, XDG folders, APPDATA, the
// temporary folder, the registry store) into one temporary folder, and puts the environment
// back when destroyed. Create it before anything reads those variables.
//
// Layout under root(): home/, home/.config (XDG_CONFIG_HOME), home/.local/share
// (XDG_DATA_HOME), home/.cache (XDG_CACHE_HOME), shared/share1 and shared/share2
// (XDG_DATA_DIRS), appdata/ (APPDATA), tmp/ (TMPDIR), registry.ini (ADDONWRIGHT_REGISTRY).
class SandboxEnvironment
{
public:
    SandboxEnvironment();
    ~SandboxEnvironment();
    SandboxEnvironment(const SandboxEnvironment &) = delete;
    SandboxEnvironment &operator=(const SandboxEnvironment &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // Sets (or, with a null value, unsets) a variable; restored on destruction.
    void set(const char *name, const QByteArray &value);
    void unset(const char *name) { set(name, QByteArray()); }

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QPair<bool, QByteArray>>> m_saved;
};
