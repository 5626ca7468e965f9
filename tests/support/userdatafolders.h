#pragma once

#include <QString>

// One user's own folders for program runs in child processes, kept across those runs: home,
// the XDG folders, APPDATA, the temporary folder, the registry store and the folder of
// "WSConfig.xml", all below `root`. The parent makes them once, owned by the user; each child
// running as that user points the environment at them before the program's code reads it.
//
//     UserDataFolders user(base + "/users/b");
//     QVERIFY(user.make(65534));        // parent, as root
//     ... in the child, first thing: user.apply();
class UserDataFolders
{
public:
    explicit UserDataFolders(const QString &root);

    QString root() const { return m_root; }
    QString path(const QString &relative) const;
    // The program's data folder for this user, as dataDir() finds it after apply().
    QString dataFolder() const;
    // The folder ADDONWRIGHT_CONFIG_DIR names (for "WSConfig.xml").
    QString configFolder() const;

    // Makes the folders, owned by `uid` (and its group of the same number) and open to it only.
    bool make(unsigned uid) const;
    // Sets HOME, the XDG folders, APPDATA, TMPDIR, ADDONWRIGHT_REGISTRY and ADDONWRIGHT_CONFIG_DIR.
    void apply() const;

private:
    QString m_root;
};
