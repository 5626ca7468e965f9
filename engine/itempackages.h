#pragma once

#include <QString>

class SettingConfig;

// The package files that the program downloads into an item's folder of the data folder. Each
// download is noted in the folder's "downloaded_packages" before its file is made (the note
// reaches the disk first), so a package is always known as the program's: the folder keeps
// only the package that its recorded item was installed from, and every other noted package
// goes, whether the run ends well, fails, is stopped, or was killed (then at the next start).
// Nothing the list does not name is touched. Callers hold the run lock; GUI thread only.
class ItemPackages
{
public:
    // "downloaded_packages", the list in the item's folder.
    static QString listName();

    // Notes that `fileName` is about to be downloaded into `folder`. False, with the reason,
    // when the note cannot be written: the download must not start then.
    static bool noteDownload(const QString &folder, const QString &fileName, QString *error);

    // The item of `folder` is about to be recorded at `version` as installed from `fileName`,
    // whose download has ended: noted on the disk before the record is written, so that a start
    // after a kill between the record and installedFrom keeps that package.
    static void noteRecording(const QString &folder, const QString &fileName, const QString &version);

    // The record noted by noteRecording could not be written.
    static void dropRecording(const QString &folder);

    // The item of `folder` is now recorded as installed from `fileName`: every other package
    // noted there goes.
    static void installedFrom(const QString &folder, const QString &fileName);

    // What the records say of an item: recorded as installed or not, and at which version.
    struct ItemRecord
    {
        bool installed = false;
        QString version;
    };
    static ItemRecord recordOf(const SettingConfig &records, const QString &name);

    // Removes every noted package but one, and only while the item is recorded: the package
    // noted as being recorded when `record` is that record, else the one the item was installed
    // from unless a download under its name was started since. A download that was noted and
    // not finished never stays. The list goes once it names nothing.
    static void settle(const QString &folder, const ItemRecord &record);

    // At start, after a run that may have been killed: settles every item folder of `dataDir`
    // (itemFolderNames: "local" is none) that holds a list, by the item's record in `records`.
    // Returns how many folders held a list.
    static int settleAll(const QString &dataDir, const SettingConfig &records);
};
