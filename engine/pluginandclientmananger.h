#pragma once

#include "engine/scanlocalinstalledsoft.h"
#include "engine/settingconfig.h"
#include "engine/setupitem.h"
#include "engine/sitedata.h"
#include "engine/uninstallitem.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>

class ScanLocalInstalledSoft;
class SetupTask;
class UninstallTask;

// The engine's front for the dialogs: starts the scan for installed CG applications and keeps
// its results, runs the setup and uninstall task lists one task at a time with their progress,
// stops them, starts the installed client, and answers the dialogs' lookups.
class PluginAndClientMananger : public QObject
{
    Q_OBJECT

public:
    static PluginAndClientMananger *instance();

    bool initLocalSetting();
    void scanLocalSoft();
    bool startSetup(const QList<SetupItem> &items);
    bool startUninstall(const QList<UninstallItem> &items);
    void startNextSetupTask();
    void startNextUninstallTask();
    int setupStepCount() const;
    int uninstallStepCount() const;
    void stopSetupTask();
    void stopUninstallTask();
    void setClientExePath(const QString &path);
    void startClient();

    QMap<int, QList<InstalledSoftInfo>> getLocalSoftMap() const;
    InstalledSoftInfo getLocalSoftInfo(int type, const QString &cgVersion) const;
    CgVersionInfo getCgVersionInfo(int type, const QString &cgVersion) const;
    PluginInfo getPluginInfo(int type) const;
    ClientInfo getClientInfo() const;
    ClientSetupInfo getClientSetupInfo() const;
    QPair<QList<PluginSetupInfo>, ClientSetupInfo> getSetupConfig() const;
    PluginSetupInfo getPluginSetupInfo(const QString &name) const;
    QMap<QString, QList<PluginSetupInfo>> getInstalledPluginMap() const;
    // The application folders the program knows itself: the folders its records install into
    // and the folders its scan found. What the data folder's own files say (a journal, a kept
    // file, a package list) may act only inside them.
    QStringList knownFolders() const;
    // The name of the plug-in item for version `label` of type `type`; it names the item's
    // folder, file list and record. The label itself, unless another plug-in's scan found that
    // label or another plug-in has a record of that name: then "<label> (<plug-in name>)".
    // A record of this plug-in under either name keeps that name (the qualified one first).
    QString itemName(int type, const QString &label) const;
    bool hasInstalled() const;
    // Whether the client record counts as installed: marked so, with its uninstaller's folder
    // there. Another client install would leave that one without a record, so none is offered.
    bool hasInstalledClient() const;
    bool needUpdate() const;
    bool isForceUpdate() const;

    static QList<PluginSetupInfo> sortByCgName(const QList<PluginSetupInfo> &list);

signals:
    void scanLocalSoftFinished();
    void setupTaskFinished();
    void uninstallTaskFinished();

public slots:
    void onScanLocalSoftFinished(int cgid);
    void onSetupTaskFinished(int index, int state);
    void onUninstallTaskFinished(int index, int state);

private:
    explicit PluginAndClientMananger(QObject *parent = nullptr);
    ~PluginAndClientMananger() override;

    void startScanTasks();
    bool createSetupTask(const SetupItem &item);
    bool createUninstallTask(const UninstallItem &item);
    void show(const QString &text) const;

    QMap<int, QList<InstalledSoftInfo>> localSoftMap;
    QMap<int, ScanLocalInstalledSoft *> scanTasks;
    QList<SetupTask *> setupTasks;
    QList<UninstallTask *> uninstallTasks;
    QString clientExePath;
};
