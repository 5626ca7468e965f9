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
