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

    // The item of `folder` is now recorded as installed from `fileName`: every other package
    // noted there goes.
    static void installedFrom(const QString &folder, const QString &fileName);

    // Removes every noted package but the one the item was installed from, which stays while
    // `recorded` (the item's record names it installed) and no unfinished download is noted
    // under its name. The list goes once it names nothing.
    static void settle(const QString &folder, bool recorded);

    // At start, after a run that may have been killed: settles every item folder of `dataDir`
    // that holds a list. A folder with an unfinished download keeps no package (whether it had
    // been installed cannot be told). Returns how many folders held a list.
    static int settleAll(const QString &dataDir, const SettingConfig &records);

    // Whether `records` names the item `name` (a plug-in's folder or the client's) installed.
    static bool isRecorded(const SettingConfig &records, const QString &name);
};
