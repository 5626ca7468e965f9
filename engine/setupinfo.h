#pragma once

#include <QString>
#include <QStringList>

// One installed plug-in as "setting.json" records it; `cg_name` is the entry's key.
struct PluginSetupInfo {
    bool is_installed = false;
    QString version;
    QString cg_name;
    QString cg_type;
    QString file_list;
    QStringList install_path;

    // The folder a selection row shows for this record (see displayPathOf).
    QString displayPath() const;
};

// The installed desktop client as "setting.json" records it. `uninst_path` is the folder
// that holds the client's uninstaller.
struct ClientSetupInfo {
    bool is_installed = false;
    QString version;
    QString soft_name;
    QString install_path;
    QString uninst_path;
};

// The one folder that stands for a list of folders: the only entry as stored, empty for no
// entry, and for two or more the absolute path ("/" separators) of the folder above the
// first entry (the first entry's own absolute path when no existing folder lies above it).
QString displayPathOf(const QStringList &folders);
