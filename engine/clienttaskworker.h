#pragma once

#include "engine/runcount.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace platform {
class GroupProcess;
}

// The job of a ClientTaskWorker.
struct ClientTaskInfo
{
    int isUninstall = 0;      // 0 install, 1 uninstall
    QString installerPath;    // install: the downloaded installer
    QString installDir;       // install: the folder to install into
    QString uninstallerName;  // install: the uninstaller's file name, searched for afterwards
    QString uninstallDir;     // uninstall: the folder of the client's uninstaller
                              // (installDir, when given for an uninstall: the client's recorded folder)
    QString processName;      // install: the client executable's name, searched for afterwards
    QString language;         // install: the installer's language argument
    QStringList arguments;    // the installer's or the uninstaller's further arguments
};

// An older client named by the site, as its uninstall entry describes it.
struct ExtraClientInfo
{
    bool exists = false;      // something exists at uninstallString taken as a path
    QString displayName;
    QString installLocation;
    QString uninstallString;  // run as the uninstaller program
};

// Runs the desktop client's installer (after removing older clients) or its uninstaller as a
// child process on the global thread pool. Neither runs for a client whose folder is, holds or
// lies in the data folder: its uninstaller could take the program's records with it.
//
// An install that does not end recorded leaves nothing of itself: what was in the install
// folder is noted before the installer first runs, and a failed or stopped install (once its
// installer has ended) removes the folders it made and what it added to a folder that was
// there; a successful one stays removable (discardInstall) until keepInstall.
class ClientTaskWorker : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit ClientTaskWorker(const ClientTaskInfo &info, QObject *parent = nullptr);
    ~ClientTaskWorker() override;

    void run() override;
    // Sets the stop flag and kills a running installer or uninstaller, with every process that
    // it started. Any thread.
    void stop();

    QString clientExePath() const { return foundClientExePath; }
    QString uninstallDir() const { return foundUninstallDir; }

    // The install is recorded: what it wrote stays.
    void keepInstall();
    // The install is not recorded: what it left goes (see above). Call once its run has ended.
    void discardInstall();

    // The owner counts a run it hands to the pool (scheduled), or takes back from it
    // (unscheduled); waitForRuns waits until every counted run has ended.
    void scheduled() { runs.add(); }
    void unscheduled() { runs.remove(); }
    void waitForRuns() { runs.waitUntilNone(); }

signals:
    void clientTaskFinished(int failed);

public slots:
    // Read and discarded as they come, so that a program that writes a lot costs no memory:
    // its standard output, and of its standard error all but the last part, kept for the log.
    void readOutput();
    void readErrors();

private:
    bool doInstallTask();
    bool doUninstallTask();
    void findInstalledFiles();
    // The uninstaller in uninstallDir, named as the install search finds it.
    QString findUninstaller() const;
    bool uninstallExtraClient();
    void scanExtraClient();
    bool doUninstallExtraClient(const ExtraClientInfo &entry);
    // Runs `program` to its end (or its time limit, or a stop). False, with why for the log
    // (never empty: what it wrote to its standard error follows), when it did not end with
    // exit code 0; `ended` tells whether it is no longer running.
    bool runOwnProcess(const QString &program, const QStringList &arguments, QString &failure, bool *ended = nullptr);
    // Refuses (logged, false) a client folder that meets the data folder.
    bool keepsClearOfData(const QString &folder, const char *method) const;
    // Notes what is in the install folder before the installer first runs.
    void noteInstallFolder();

    ClientTaskInfo info;
    std::atomic<bool> stopFlag{false};

    // Starts `program` with its output discarded and its standard error read by readErrors.
    void startProgram(platform::GroupProcess &child, const QString &program, const QStringList &arguments);

    // The process object is reused by every run. Whichever thread runs the worker owns it for
    // the run (processInUse); between runs it belongs to no thread, and stop() may kill its
    // process directly. processMutex guards processInUse and the object's hand-over.
    QMutex processMutex;
    platform::GroupProcess *process = nullptr;
    bool processInUse = false;
    // The end of what the running program wrote to its standard error (its last 4 KiB).
    QByteArray errorTail;

    QString foundUninstallDir;
    QString foundClientExePath;
    QList<ExtraClientInfo> extraClients;

    // What the install found before its installer ran (see noteInstallFolder); installMutex
    // guards them. madeFolder: the highest folder of installDir that was not there (empty when
    // installDir was); entriesBefore: the paths below installDir that were there.
    std::mutex installMutex;
    bool installPending = false;
    QString madeFolder;
    QSet<QString> entriesBefore;

    RunCount runs;
};
