#pragma once

#include "engine/setupinfo.h"

#include <QList>
#include <QString>
#include <QStringList>

// The users' own files that a copy replaced or removed, kept for the places they were at until
// no record names the place any more. One store for the data folder, in its "local" folder:
// "kept_files.json" (the index, keyed by the place's placePath) beside the folder "kept_files"
// that holds the copies. Every change to the index is written whole before the file it
// describes moves, so a kill at any point loses nothing; whatever the folder holds that the
// index does not name goes when the store is settled (restoreUnclaimed). A damaged index is
// never deleted or overwritten: whatever needs it fails with a message naming it, and every
// kept file stays. An entry acts only inside the application folders its caller names (the
// folders the program knows from its records and its scan), never inside folders the index
// names. A place is compared as the file system names it (PlaceResolver).
class KeptFiles
{
public:
    static QString indexName();  // "kept_files.json"
    static QString folderName(); // "kept_files"

    // The store's folder and index below the data folder `dataFolder`.
    static QString storeFolder(const QString &dataFolder);
    static QString indexPath(const QString &dataFolder);

    // Moves the copy `keptCopy` (made by a copy of the item, in its backup folder) of the user's file that
    // was at `place` into the store (of the data folder that holds the item's folder); `folders` are the item's install folders (the store acts only inside
    // them). False, with `error`, when the store cannot take it (the copy then stays where it is).
    static bool adopt(const QString &place, const QString &keptCopy, const QStringList &folders, QString *error);

    // The same for many copies of one item, with one write of the index. The copies that cannot
    // be taken stay where they are (named in `error`, false); the others are taken.
    struct KeptCopy
    {
        QString place;
        QString keptCopy;
    };
    static bool adoptAll(const QList<KeptCopy> &copies, const QStringList &folders, QString *error);

    // Puts back every kept file whose place lies inside `folders`, is named by no list of `records`
    // and is empty, then removes what the store's folder holds that its index does not name
    // (nothing when the index is missing or cannot be read). False, with the places that could not
    // be put back (or the damaged index) named in `error`. `dataFolder` holds the store and the
    // records' lists.
    static bool restoreUnclaimed(const QString &dataFolder, const QList<PluginSetupInfo> &records,
                                 const QStringList &folders, QString *error);

    // At start, after the journals: the per-item indexes ("copy_backups.json") an earlier version
    // left are taken into the store, with the folders of the item's record in `records`. The index
    // of an item that is not recorded, or that cannot be read, is left alone (and logged).
    static void takeEarlierIndexes(const QString &dataFolder, const QList<PluginSetupInfo> &records);
};

// Puts back every kept file whose place no record's list names and is empty, inside the folders
// the program knows (PluginAndClientMananger::knownFolders) and `extraFolders` (those of a record
// that has just gone); false, with the places that could not be put back named in `error`, when
// one could not (the entry stays). GUI thread only (it reads the records).
bool restoreUnclaimedKeptFiles(const QStringList &extraFolders, QString *error);
