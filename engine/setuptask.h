#pragma once

#include "download/filetaskresult.h"
#include "engine/setupitem.h"

#include <QFutureWatcher>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVector>

class QRunnable;
class FilesHandleTask;
class CommandWorker;
class ClientTaskWorker;
namespace Payload {
class ExtractFiles;
class DownloadFileTask;
}

// Installs one SetupItem: runs its planned steps one after another (download, extract, copy;
// or download, client install), each step with up to three attempts, records the finished item
// in "setting.json" and reports with setupFinished(index, state).
class SetupTask : public QObject
{
    Q_OBJECT

public:
    explicit SetupTask(int index, const SetupItem &item, QObject *parent = nullptr);
    ~SetupTask() override;

    void addStep(int step);
    int stepCount() const;
    QString taskName() const;
    bool isStarted() const;

    void startTask();
    void stopTask();

signals:
    void setupFinished(int index, int state);

private slots:
    void onDownloadFinished();
    void onExtractFinished(int state);
    void onHandleFileFinished(int type, int state);
    void onCommandTaksFinished(int state);
    void onClientInstallFinished(int state);
    void onProgressTextChanged(const QString &progressText);

private:
    void nextStep();
    // Stops the copy, waits for its run to end and undoes it unless it was recorded.
    void stopCopy();
    // The same for the client's install.
    void stopClientInstall();
    // Stops `worker`, waits until its run has ended and has it undo what no record names.
    template <typename Worker>
    void stopAndUndo(Worker *worker, void (Worker::*undo)());
    void runStep(int step);
    void finishStep(int result);
    bool retryLimitReached(int step);
    void doDownloadTask();
    void doExtractTask();
    void doHandleFileTask();
    void doCommandTask();
    void doClientInstallTask();
    bool saveSetupConfig();

    bool checkLocalNames() const;
    bool downloadSucceeded(QString *error);
    // Removes what an earlier attempt or run left at the download path; false, with the reason,
    // when something stays there.
    bool removeDownloadedFile(QString *error = nullptr) const;
    void releaseDownloadTask();
    // Cancels a download under way and waits until its run is over.
    void waitForDownloadEnd();
    // Removes the item's downloaded packages that its record does not name installed.
    void settlePackages();
    void startWorker(QRunnable *worker);
    bool takeReport(QRunnable *worker);
    void show(const QString &text) const;

    QFutureWatcher<Payload::FileTaskResult> downloadWatcher;
    Payload::ExtractFiles *extractFiles = nullptr;
    FilesHandleTask *filesHandleTask = nullptr;
    CommandWorker *commandWorker = nullptr;
    ClientTaskWorker *clientTaskWorker = nullptr;
    SetupItem item;
    // The item's folder in the data folder, which receives its package; set once the names
    // are checked.
    QString packageFolder;
    // The folders of the item's record that this install replaces (a reinstall).
    QStringList replacedFolders;
    // The task's own unpack folder, made by the first extract step; cleared once removed.
    QString extractDir;
    QVector<int> steps;
    QVector<int> doneSteps;
    int index = 0;
    bool started = false;
    QMap<int, int> retryCounts;

    // The download task of the latest attempt; kept until its run is over.
    Payload::DownloadFileTask *downloadTask = nullptr;
    // The pool worker whose report is still awaited, if any.
    QRunnable *busyWorker = nullptr;
    bool extracting = false;
    // Set by stopTask: from then on no step starts, nothing is recorded or reported.
    bool stopped = false;
};
