#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The trace of a copy into an application's folders, kept in the item's folder under the data
// folder ("copy_journal") from before the first file is written until the item is recorded.
// Every folder the copy makes and every file it creates or replaces is entered before it is
// made, so that whatever stops the copy (a failure, a stop, a kill) can be undone: created
// files and made folders go again, replaced files come back from the copies kept of them.
// A file that the program itself installed before (named by a recorded list) is overwritten
// without a copy and never undone; a file that was there and is nobody's (a user's own) is
// kept (in "copy_backups") and, once the item is recorded, handed to the kept-files store
// (KeptFiles). Used by one thread at a time.
class CopyJournal
{
public:
    enum Kind : char {
        MadeFolder = 'D',   // a folder about to be made
        Created = 'C',      // a file about to be created
        Replaced = 'R',     // a file about to be replaced, with the copy kept of it
        Overwritten = 'O',  // a file of the program's about to be replaced, no copy kept
        ListWritten = 'L',  // the item's file list about to be written, with the copy kept of the old one
    };
    struct Entry
    {
        char kind = Created;
        QByteArray path;    // encoded file names
        QByteArray backup;
    };

    static QString journalName();     // "copy_journal"
    static QString backupFolderName(); // "copy_backups"
    static QString keptIndexName();   // "copy_backups.json", an earlier version's index

    // The journal of the item whose folder is `itemFolder`.
    explicit CopyJournal(const QString &itemFolder);
    ~CopyJournal();
    CopyJournal(const CopyJournal &) = delete;
    CopyJournal &operator=(const CopyJournal &) = delete;

    // Starts a new journal for a copy whose record will carry `version` and `targets`. A journal
    // left by an earlier copy is undone first; false (with `error`) when that cannot be finished
    // or the journal cannot be written.
    bool begin(const QString &version, const QStringList &targets, QString *error);
    // Enters one step (written by the next flush).
    void add(Kind kind, const QByteArray &path, const QByteArray &backup = QByteArray());
    // Writes what was entered since the last flush; the steps may be taken once it returned
    // true. A write reaches the system before it returns, so a kill loses nothing.
    bool flush();
    // A fresh name for the copy kept of a replaced file (encoded), in the backup folder.
    QByteArray newBackupPath();
    // Keeps a copy of the file `path` at `backup` (a second name where the file system allows
    // it, else a copy that appears whole or not at all). False when no copy could be made.
    static bool keepCopy(const QByteArray &path, const QByteArray &backup);

    // Undoes every entered step, newest first, and removes the journal. What cannot be undone
    // stays entered (the journal is rewritten) for the next start; false then.
    bool rollBack();
    // The copy is recorded: the copies kept of a user's files go to the kept-files store for the
    // uninstall, the rest of the journal goes. False (journal kept) when the index cannot be written.
    bool commit();

    // At start, holding the run lock: every journal left in the item folders below `dataFolder`
    // is committed when its copy had written the file list and its item is recorded as the
    // journal says (the process ended between the record and the journal's removal), else
    // undone. `isRecorded` tells for an item folder's name, version and targets: 1 recorded,
    // 0 not, -1 cannot tell (the journal is left for a later start). Returns how many journals
    // were found.
    using RecordCheck = std::function<int(const QString &name, const QString &version, const QStringList &targets)>;
    static int recoverAll(const QString &dataFolder, const RecordCheck &isRecorded);

private:
    struct Header
    {
        QString version;
        QStringList targets;
    };
    static bool readJournal(const QString &path, Header &header, std::vector<Entry> &entries);
    static bool undo(const Entry &entry);
    static bool putBack(const QByteArray &backup, const QByteArray &path);
    bool writeAll();
    // Closes the journal and reads its entries back.
    bool load();

    QString folder;
    QByteArray journalPath;
    QByteArray backupFolder;
    std::vector<Entry> entries; // read back for an undo or a commit
    QByteArray pending;
    int fd = -1;
    int nextBackup = 0;
    bool keptCopies = false;   // a copy of a replaced file was entered
    QByteArray listBackup;     // the copy kept of the file list the copy replaced
    Header header;
};

