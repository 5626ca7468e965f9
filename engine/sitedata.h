#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The site configuration as the distribution server sends it, held by WSConfig. Every value
// is kept as text, apart from PluginInfo::type. Flags count as set only when equal to "true".

// One supported version of a CG application, with the rule for finding it on this machine.
struct CgVersionInfo {
    QString id;
    QString enable; // flag
    QString cg_version;
    QString download_path; // inherits the plug-in's value when empty
    QString plugin_file;   // inherits the plug-in's value when empty
    QString env_path;
    QString install_dir;
    QString search_key_word;
    QString key_file; // inherits the plug-in's value when empty
    QString script_in_public_path; // flag
    QString reg_path;
    QString reg_key;
};

// One plug-in for one CG application.
struct PluginInfo {
    int type = 0;
    QString enable; // flag
    QString name;
    QString version;
    QString key_file;
    QString download_path;
    QString plugin_file;
    QStringList processNames;
    QList<CgVersionInfo> versions;
};

// The desktop client.
struct ClientInfo {
    QString version;
    QString name;
    QString product;
    QString download_path;
    QString client_file;
    QString env_path;
    QString install_dir;
    QString command;
    QString language;
    QString uninst_extra_client; // set for every text other than "false", empty included
    QStringList extraClientKeys;
    QStringList processNames;
};

struct CommandInfo {
    QString enable; // flag
    QString command;
};

struct CommandsInfo {
    QString enable; // flag
    QList<CommandInfo> commands;
};

// A newer installer announced by the site.
struct InstallerUpdateInfo {
    QString version;
    QString file_name;
    QString download_path;
    QString enable; // flag
    QString force;  // flag
    QString content;
};

struct SiteData {
    ClientInfo client;
    QList<PluginInfo> plugins;
    CommandsInfo commands;
    InstallerUpdateInfo installerUpdateInfo;
};

// Where a package lies on the distribution server: "download_path/plugin_file" of a version,
// "download_path/client_file" of the client.
QString remoteFilePath(const CgVersionInfo &version);
QString remoteFilePath(const ClientInfo &client);
