#pragma once

#include "engine/uninstallitem.h"

#include <QObject>
#include <QString>
#include <QStringList>

class FilesHandleTask;
class ClientTaskWorker;

// Removes one recorded item: deletes the files listed in a plug-in's "file_list.json", or runs
// the client's uninstaller, then drops the record. One step, no retry; reports with
// uninstallFinished(index, state).
class UninstallTask : public QObject
{
    Q_OBJECT

public:
    explicit UninstallTask(int index, const UninstallItem &item, QObject *parent = nullptr);

    void startTask();
    void stopTask();
    QString taskName() const;
    bool isStarted() const;
    int stepCount() const;
    // Runs the task to its end in the calling thread (the GUI thread) and gives its state (0
    // done, 1 failed): the finish at start of an uninstall that an earlier run left.
    int runHere();

signals:
    void uninstallFinished(int index, int state);

private slots:
    void onHandleFileFinished(int type, int state);
    void onUninstallClientFinished(int state);

private:
    // False when the files cannot be told apart from other records', or a copy's journal left in
    // the item's folder cannot be settled (nothing is deleted).
    bool doUninstallPlugins();
    // Settles a journal left in the item's folder for the item's record (CopyJournal::settleLeft).
    bool settleLeftCopy(QString *error) const;
    void doUninstallClient();
    // Logs why the item's record stayed in "setting.json".
    void logRecordKept(const char *method) const;
    // The folders of the item's record (empty once it is gone).
    QStringList recordFolders() const;
    // Puts back the users' kept files whose place no record names, inside the folders the program
    // knows and `folders`; false (logged, shown) when one could not be put back.
    bool restoreKeptFiles(const QStringList &folders) const;
    // Removes the packages the program downloaded into the item's folder.
    void dropPackages() const;
    void show(const QString &text) const;
    // The item's folder under the data folder.
    QString itemFolder() const;

    int index = 0;
    bool started = false;
    bool inPlace = false; // the files are deleted in the calling thread
    UninstallItem item;
    FilesHandleTask *filesHandleTask = nullptr;
    ClientTaskWorker *clientTaskWorker = nullptr;
};
