#pragma once

#include "platform/filechunkcopy.h"

#include <QByteArray>
#include <QObject>
#include <QRunnable>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <deque>
#include <memory>

class CopyLanes;

enum FileHandleMode {
    CopyFiles = 0,
    DeleteFiles = 1,
};

// The job of a FilesHandleTask.
struct FilesHandleInfo
{
    int mode = CopyFiles;     // a FileHandleMode
    QString sourcePath;       // copy: the unpacked package (a folder or a file)
    QStringList targetPaths;  // copy: the folders (or files) to copy into; delete: the only
                              // folders whose files may be deleted
    QString fileListPath;     // the item's "file_list.json": written by a copy, read by a delete
    QSet<QString> otherRecordsFiles; // the files that other recorded items' lists name (as listed)
};

// Copies an unpacked package into its target folders and records every file written in the
// item's file list, or deletes the files such a list names. Runs on the global thread pool.
class FilesHandleTask : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit FilesHandleTask(const FilesHandleInfo &info, QObject *parent = nullptr);
    ~FilesHandleTask() override;

    void run() override;
    // Sets the stop flag, from any thread; it stays set for later runs.
    void stop() { stopFlag = true; }

signals:
    void taskFinished(int mode, int failed);

private:
    void copyFile();
    bool copyDir(const QString &sourceFolder, const QString &targetFolder);
    bool doCopyFile(const QString &sourceFile, const QString &targetFile);
    // What follows the copy of one file (encoded paths): the status text when it was copied,
    // else the ERROR line with the reason. `shownPath` names it in the status text.
    bool reportCopy(const platform::FileReplaceResult &result, const QByteArray &sourceFile,
                    const QByteArray &targetFile, const QString &shownPath);
    // A file of a folder tree: copied by the lanes, reported and listed in the order added.
    void queueCopy(const QByteArray &sourceFile, const QByteArray &targetFile, const QString &targetPath,
                   const QString &name);
    void finishOldestCopy();
    void finishCopies();

    struct FolderItem
    {
        QByteArray encodedName;
        QString name;
        QString sortKey;
        bool isDir = false;
    };
    // The entries of a source folder in the order they are copied; false, with the system's
    // error number, when the folder cannot be read.
    static bool sortedEntries(const QByteArray &folder, QVector<FolderItem> &entries, int &error);
    void deleteFile();
    bool doDeleteFile(const QString &path);
    // Whether nothing is at `path` any more (a link that leads nowhere is still there).
    static bool isGone(const QString &path);
    void fileHandleProgress(const QString &path);
    bool parseConfigFile(const QString &listPath, QStringList &list);
    bool writeConfigFile();

    FilesHandleInfo info;
    std::atomic<bool> stopFlag{false};
    QStringList writtenFiles;       // every file a copy wrote whole, over all runs
    QSet<QString> copyingFolders;   // canonical source folders on the way down (no link loops)
    struct QueuedCopy
    {
        QByteArray source;
        QByteArray target;
        QString targetPath;
        QString name;
    };
    std::unique_ptr<CopyLanes> lanes;   // the copies of a folder tree, during a run
    std::deque<QueuedCopy> queuedCopies; // added to the lanes, not yet reported
    bool treeCopyFailed = false;    // a file of the folder tree being copied failed
    QByteArray copyBuffer;          // for files the kernel cannot copy by itself
    QString handledFormat;          // the status text of a handled file, translated once
    QString successText;
    bool nameSplit = false;         // the text is handledPrefix, the name, handledSuffix
    QString handledPrefix;
    QString handledSuffix;
    QByteArray handledPrefixLocal;  // the same in the local encoding, for the log line
    QByteArray handledSuffixLocal;
};
