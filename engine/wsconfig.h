#pragma once

#include "engine/sitedata.h"

#include <QList>
#include <QObject>
#include <QString>

// The connection settings read from "WSConfig.xml" and the site configuration fetched from
// the distribution server. The program reaches the one instance through instance(); tests
// may construct their own.
//
// "WSConfig.xml" is looked up in the folder named by the environment variable
// ADDONWRIGHT_CONFIG_DIR when it is set and not empty, else beside the executable.
class WSConfig : public QObject
{
    Q_OBJECT
public:
    WSConfig();

    static WSConfig *instance();
    static QString configFilePath();

    // Reads "WSConfig.xml", or applies the built-in defaults when there is no such file.
    // False when the file exists but cannot be read as XML; then nothing changes.
    bool init();
    QString getHostUrl() const;
    QString getVersion() const;
    int getLang() const;
    int getZone() const;

    // Asks the server for the site configuration; the outcome comes as loadSiteInfoState.
    void requestSiteData();
    // Parses the server's reply text into the site data; true when it was read.
    bool parse_site(const QString &data);

    InstallerUpdateInfo getInstallerUpdateInfo() const;
    QList<PluginInfo> getPluginList() const;
    // The first enabled plug-in of `type` (the one the scan uses), else the first of `type`,
    // else an empty record.
    PluginInfo getPluginInfo(int type) const;
    ClientInfo getClientInfo() const;
    // The first version labelled `cgVersion` of getPluginInfo(type).
    CgVersionInfo getCgVersionInfo(int type, const QString &cgVersion) const;

signals:
    void loadSiteInfoState(int state); // 0 loaded, 1 failed

public slots:
    void onResultReady(int flag, const QString &data = QString());

private:
    QString HostUrl;
    QString Version;
    SiteData siteData;
    int Lang = 0;
    int Zone = 0;
};
