#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace platform {
struct EntryStatus;
}

// The trace of a copy into an application's folders, kept in the item's folder under the data
// folder ("copy_journal") from before the first file is written until the item is recorded.
// Every change the copy makes is entered before it is made: each folder it makes, each file it
// creates (with the temporary name the new file has beside its place while it is written), each
// file it replaces or removes. A file that is replaced or removed first gets a second name in the
// item's backup folder ("copy_backups"), so that whatever stops the copy (a failure, a stop, a
// kill) can be undone exactly: created files, temporary names and made folders go, replaced and
// removed files come back. Once the item is recorded the second names of the program's own files
// go; those of a user's files (a place no record named) go to the kept-files store (KeptFiles).
// The journal acts only inside the folders its owner names (the program's own records and the
// folders its scan found, never the folders the journal names itself), and on second names only
// inside the backup folder; a journal that says anything else is damaged or planted: it is never
// acted on, removed or overwritten. Used by one thread at a time.
class CopyJournal
{
public:
    enum Kind : char {
        MadeFolder = 'D',   // a folder about to be made
        Created = 'C',      // a file about to be created where nothing was, with its temporary name
        Replaced = 'R',     // a user's file about to be replaced, with its second name
        Overwritten = 'O',  // a file of the program's about to be replaced, with its second name
        Removed = 'X',      // a file of the item's old list about to be removed, with its second name
        ListWritten = 'L',  // the item's file list about to be written, with the second name of the old one
    };
    struct Entry
    {
        char kind = Created;
        QByteArray path;      // encoded file names
        QByteArray backup;    // the second name kept in the backup folder
        QByteArray temporary; // the name (in the folder of `path`) of the new file while it is written
        QByteArray identity;  // which file was at `path` when it was entered (device and inode)
        QByteArray place;     // replaced: the name the folder held the file under, where it is not
                              // `path`'s (a case-blind file system); it comes back under that name
    };

    static QString journalName();     // "copy_journal"
    static QString backupFolderName(); // "copy_backups"
    static QString keptIndexName();   // "copy_backups.json", an earlier version's index

    // The journal of the item whose folder is `itemFolder`; it acts only inside `folders`.
    CopyJournal(const QString &itemFolder, const QStringList &folders);
    ~CopyJournal();
    CopyJournal(const CopyJournal &) = delete;
    CopyJournal &operator=(const CopyJournal &) = delete;

    // Starts a new journal for a copy whose record will carry `version` and `targets`; the copy
    // may also remove files from `otherFolders` (the folders of the item's old record, which has
    // `recordedVersion`). A journal left by an earlier copy is settled first, as a start settles
    // it: kept when that copy is what the record names, else undone. False (with `error`) when
    // that cannot be finished, the earlier journal is damaged, or the journal cannot be written.
    bool begin(const QString &version, const QStringList &targets, const QStringList &otherFolders,
               const QString &recordedVersion, QString *error);
    // Enters one step (written by the next flush).
    void add(Kind kind, const QByteArray &path, const QByteArray &backup = QByteArray(),
             const QByteArray &temporary = QByteArray(), const QByteArray &identity = QByteArray(),
             const QByteArray &place = QByteArray());
    // Writes what was entered since the last flush; the steps may be taken once it returned
    // true. A write reaches the system before it returns, so a kill loses nothing.
    bool flush();
    // A fresh second name (encoded) in the backup folder.
    QByteArray newBackupPath();
    // A fresh temporary file name (no folder) for a file the copy writes.
    QByteArray newTemporaryName();
    // What identifies the file looked at (empty when nothing is there).
    static QByteArray identityOf(const platform::EntryStatus &status);

    // Undoes every entered step, newest first, and removes the journal. What cannot be undone
    // stays entered (the journal is rewritten) for the next start; false then, and when the
    // journal is damaged (it is left as it is).
    bool rollBack();
    // The copy is recorded: the second names of the program's files go, those of a user's files
    // go to the kept-files store (KeptFiles), the journal goes. False (journal kept) when that
    // cannot be finished or the journal is damaged.
    bool commit();

    // At start, holding the run lock: every journal left in the item folders below `dataFolder`
    // is committed when its copy had written the file list and its item is recorded as the
    // journal says (the process ended between the record and the journal's removal), else
    // undone. `isRecorded` tells for an item folder's name, version and targets: 1 recorded,
    // 0 not, -1 cannot tell (the journal is left for a later start). A journal that is damaged
    // or names anything outside `folders` is left as it is (an ERROR line names it). Returns how
    // many journals were found.
    using RecordCheck = std::function<int(const QString &name, const QString &version, const QStringList &targets)>;
    static int recoverAll(const QString &dataFolder, const QStringList &folders, const RecordCheck &isRecorded);
    // A journal left in `itemFolder` is settled as a start settles it, inside `folders`, for an
    // item recorded with `recordedVersion` and `recordedTargets` (an empty version: not recorded).
    // True when there is none or it is settled; false, with `error` naming the journal, when it is
    // damaged (it is left as it is) or cannot be settled.
    static bool settleLeft(const QString &itemFolder, const QStringList &folders, const QString &recordedVersion,
                           const QStringList &recordedTargets, QString *error);

private:
    // Keeps the journal's copy (commit) when it wrote its list and `recorded` says its item is
    // recorded as the journal says, else undoes it. False when that could not be finished.
    bool settle(bool recorded);
    struct Header
    {
        QString version;
        QStringList targets;
        QStringList otherFolders;
    };
    // Reads the journal at `journalPath`; false, with the reason in `damage`, when it cannot be
    // read or says what no copy of this item writes.
    bool read();
    QString checkEntries() const;
    bool undo(const Entry &entry);
    bool writeAll();
    // Closes the journal and reads its entries back.
    bool load();
    void tidyBackupFolder();

    QString folder;
    QStringList allowedFolders; // the only folders whose files the journal may change
    QByteArray journalPath;
    QByteArray backupFolder;
    std::vector<Entry> entries; // read back for an undo or a commit
    QByteArray pending;
    int fd = -1;
    int nextBackup = 0;
    unsigned nextTemporary = 0;
    bool secondNames = false;  // a second name of a replaced or removed file was entered
    QByteArray listBackup;     // the second name of the file list the copy replaced
    QString damage;            // why the journal read back cannot be acted on
    Header header;
};
