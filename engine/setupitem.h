#pragma once

#include <QString>
#include <QStringList>

// One plug-in (type 0) or the desktop client (type 1) to install.
struct SetupItem
{
    int type = 0;
    QString cgType;
    QString name;
    QString version;
    QString downloadUrl;
    QString downloadPath;
    QString processName;
    QString language;
    QStringList installPaths;
    QStringList commands;
};

// The steps a setup task can plan. Code 3 is not used.
enum SetupStep {
    StepDownload = 0,
    StepExtract = 1,
    StepHandleFile = 2,
    StepClientInstall = 4,
    StepCommand = 5,
};

// What a step's report is turned into before the task acts on it.
enum StepResult {
    ResultDownloadFinished = 0,
    ResultExtractFinished = 1,
    ResultHandleFileFinished = 2,
    ResultCommandFinished = 3,
    ResultClientInstallFinished = 4,
    ResultDownloadFailed = 5,
    ResultExtractFailed = 6,
    ResultHandleFileFailed = 7,
    ResultCommandFailed = 8,
    ResultClientInstallFailed = 9,
    ResultSetupFailed = 10,
};

// True when a name that comes from the server can serve as one local path component:
// not empty, not "." or "..", and without a path separator or NUL character.
bool isSafeLocalName(const QString &name);

// True when a name from the server may name an item's folder in the data folder: a safe local
// name (above) that is none of the entries the program keeps there itself: "local" (which holds
// "setting.json"), the run lock "addonwright.lock" and names that begin with it, and the log
// files ("*.log"). Compared without regard to case, as a folder on a case-blind file
// system would match.
bool isItemFolderName(const QString &name);

// The item folders in the data folder `dataFolder`: its folders (not links to one) whose names
// can name an item (isItemFolderName; "local" is none), by name.
QStringList itemFolderNames(const QString &dataFolder);

// True when a name from the server may name a package stored in an item's folder: a safe local
// name that is not the item's "file_list.json" nor a name its temporary copy takes while it is
// written ("file_list.json.*"), nor a name of the copy's journal and kept files ("copy_journal*",
// "copy_backups*"), of the list of downloaded packages ("downloaded_packages*") or of the note of
// an uninstall under way ("uninstalling*"), compared without regard to case.
bool isPackageFileName(const QString &name);
