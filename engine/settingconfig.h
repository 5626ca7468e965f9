#pragma once

#include "engine/setupinfo.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>

// What the program has installed on this machine: the plug-in records and the client record,
// kept in memory and in "setting.json" under the data folder ("local/setting.json").
// GUI thread only.
class SettingConfig : public QObject
{
    Q_OBJECT
public:
    // The process-wide object, built on first use with the file under dataDir().
    static SettingConfig *instance();
    // Destroys the process-wide object; instance() gives null afterwards.
    static void destroyInstance();

    // Works on the file at `filePath`; the default is "local/setting.json" in dataDir().
    explicit SettingConfig(QObject *parent = nullptr);
    explicit SettingConfig(const QString &filePath, QObject *parent = nullptr);
    ~SettingConfig() override;

    QString filePath() const { return m_filePath; }

    // Loads the file's records (appended to those in memory). True when there is no file;
    // false when it exists and cannot be read or parsed.
    bool initConfig();
    // Whether any plug-in or the client is recorded as installed. A client whose
    // uninstaller folder is gone is marked not installed (in memory).
    bool hasInstalled();
    bool containsPlugin(const QString &name) const;
    // Replaces the record with the same cg_name, or appends.
    void setPluginSetup(const PluginSetupInfo &info);
    void setClientSetup(const ClientSetupInfo &info);
    // Writes every record to the file; false when there is nothing to write or the write fails.
    bool writeSetupConfig();
    // setPluginSetup / setClientSetup, then writeSetupConfig. When the write fails the records in
    // memory are put back as they were before the call, as the file still holds them.
    bool savePluginSetup(const PluginSetupInfo &info);
    bool saveClientSetup(const ClientSetupInfo &info);
    // Why the last change of the file (writeSetupConfig, removePluginConfig, removeClientConfig)
    // failed; empty after one that succeeded.
    QString writeError() const { return m_writeError; }
    // Drops the plug-in's record from memory and from the file; false when the file cannot be
    // read or written.
    bool removePluginConfig(const QString &name);
    // Drops the client record from memory and from the file, as above.
    bool removeClientConfig();

    QList<PluginSetupInfo> getPluginSetupList() const;
    ClientSetupInfo getClientSetup() const;
    QPair<QList<PluginSetupInfo>, ClientSetupInfo> getSetupConfig() const;

private:
    static std::unique_ptr<SettingConfig> &holder();
    static PluginSetupInfo pluginFromJson(const QJsonObject &object);
    static ClientSetupInfo clientFromJson(const QJsonObject &object);
    static QJsonObject pluginToJson(const PluginSetupInfo &info);
    static QJsonObject clientToJson(const ClientSetupInfo &info);
    bool loadSetupConfig();

    QList<PluginSetupInfo> m_pluginSetupList;
    ClientSetupInfo m_clientSetup;
    QString m_filePath;
    QString m_writeError;
};
