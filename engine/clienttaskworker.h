#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRunnable>
#include <QString>
#include <QStringList>

#include <atomic>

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
// child process on the global thread pool.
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
    bool runOwnProcess(const QString &program, const QStringList &arguments, QByteArray &errorText);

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
};
