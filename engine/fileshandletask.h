#pragma once

#include "engine/placeresolver.h"
#include "engine/runcount.h"
#include "platform/filechunkcopy.h"

#include <QByteArray>
#include <QObject>
#include <QRunnable>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CopyJournal;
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
    QString recordVersion;    // copy: the version the item is to be recorded with (kept in its journal)
    QStringList recordFolders; // copy over the item's own record: the record's folders; the files of
                              // its list that the new package lacks are removed from there
    QString recordedVersion;  // copy over the item's own record: the version the record has
    QStringList knownFolders; // copy: the application folders the program knows besides the targets
                              // (its records' and its scan's); a journal an earlier copy of the
                              // item left may act inside them, never outside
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

    // A copy that failed or was stopped is undone before it reports: the files it created and
    // the folders it made go, the files it replaced come back. A copy that succeeded stays
    // undoable (its journal kept, see CopyJournal) until one of these, from any thread:
    // the item is recorded: the journal goes. False when that could not be finished (the next
    // start does it).
    bool commitCopy();
    // The item is not recorded after all: the copy is undone, its file list with it.
    void discardCopy();

    // The owner counts a run it hands to the pool (scheduled), or takes back from it
    // (unscheduled); waitForRuns waits until every counted run has ended.
    void scheduled() { runs.add(); }
    void unscheduled() { runs.remove(); }
    void waitForRuns() { runs.waitUntilNone(); }

signals:
    void taskFinished(int mode, int failed);

private:
    void copyFile();
    struct PlannedFolder
    {
        QByteArray source;     // encoded paths
        QByteArray target;
        bool make = false;     // not there yet: the copy makes it
        int firstFile = 0;     // its files in plannedFiles
        int fileCount = 0;
    };
    struct PlannedFile
    {
        int folder = 0;
        QByteArray encodedName; // in the target folder
        QString name;
        QByteArray sourceName;  // in the source folder, when it differs
        char kind = 0;          // a CopyJournal::Kind (Created, Replaced, Overwritten); 0: not to be written
        QByteArray identity;    // of the file that is there
        QByteArray heldName;    // the name the folder holds it under, where that is not encodedName
        QByteArray backup;      // its second name
        QByteArray temporary;   // the new file's name while it is written
    };
    struct Step
    {
        bool isFolder = false;  // enter and make the folder, or copy the file
        int index = 0;
    };
    // Reads the files the program installed (this item's list and `otherRecordsFiles`), once a
    // copy; false when the item's list cannot be read.
    bool readOwnFiles();
    // Plan the copy into `target`: every folder and file it meets is looked at once, before
    // anything is written; false (with an ERROR line) when something there cannot be replaced.
    bool planCopy(const QString &target, bool sourceIsFile);
    bool planFolder(const QByteArray &source, const QByteArray &target, bool make);
    bool planFile(int folder, const QByteArray &encodedName, const QString &name, const QByteArray &sourceName);
    // Carries the plan out; false when it ended early or a file could not be kept.
    bool runPlan();
    // Enters a folder's changes in the journal, makes the folder and keeps second names of what
    // its files replace.
    bool enterFolder(const PlannedFolder &folder);
    bool removeOldFiles();
    void endCopy(bool &failed);
    // What follows the copy of one file (encoded paths): the status text when it was copied,
    // else the ERROR line with the reason. `shownPath` names it in the status text.
    bool reportCopy(const platform::FileReplaceResult &result, const QByteArray &sourceFile,
                    const QByteArray &targetFile, const QString &shownPath);
    // A file of the plan: copied by the lanes, reported and listed in the order added.
    void queueCopy(const QByteArray &sourceFile, const QByteArray &targetFile, const QByteArray &temporary,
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
    // True when `path` is gone, or is another user's and `anotherUsers` is given: then it is
    // left where it is (said on the progress page) and *anotherUsers is set.
    bool doDeleteFile(const QString &path, bool *anotherUsers = nullptr);
    // Whether nothing is at `path` any more (a link that leads nowhere is still there).
    static bool isGone(const QString &path);
    void fileHandleProgress(const QString &path);
    bool parseConfigFile(const QString &listPath, QStringList &list);
    bool writeConfigFile();

    FilesHandleInfo info;
    std::atomic<bool> stopFlag{false};
    std::unique_ptr<CopyJournal> journal; // of the copy under way, or done and not yet recorded
    bool journalFailed = false;     // an entry could not be written: nothing more is copied
    PlaceResolver places;           // what the plan looked at, as the file system names it
    QSet<QString> ownFiles;         // the places of the files the program installed
    QStringList oldListed;          // the files the item's list named before this copy
    bool ownFilesRead = false;
    std::vector<PlannedFolder> plannedFolders;
    std::vector<PlannedFile> plannedFiles;
    std::vector<Step> steps;
    std::mutex endMutex;            // the end of a copy against commitCopy / discardCopy
    bool copyPending = false;       // copied, listed, not yet committed or discarded
    RunCount runs;
    QStringList writtenFiles;       // every file a copy wrote whole, over all runs
    QSet<QString> copyingFolders;   // canonical source folders on the way down (no link loops)
    struct QueuedCopy
    {
        QByteArray source;
        QByteArray target;
        QString name;
    };
    std::unique_ptr<CopyLanes> lanes;   // the copies of a folder tree, during a run
    std::deque<QueuedCopy> queuedCopies; // added to the lanes, not yet reported
    bool treeCopyFailed = false;    // a file of the folder tree being copied failed
    QString handledFormat;          // the status text of a handled file, translated once
    QString successText;
    bool nameSplit = false;         // the text is handledPrefix, the name, handledSuffix
    QString handledPrefix;
    QString handledSuffix;
    QByteArray handledPrefixLocal;  // the same in the local encoding, for the log line
    QByteArray handledSuffixLocal;
};
