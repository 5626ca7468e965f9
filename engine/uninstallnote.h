#pragma once

#include <QString>

// An uninstall of a plug-in under way, noted in its item's folder of the data folder
// ("uninstalling") from before its first file is deleted until the uninstall has reported.
// What it deleted cannot be put back, so an uninstall that a run left unfinished (killed, a
// power cut, a stop whose report never came) is finished at the next start, by the uninstall
// itself. The note says nothing but that: the folders the finish deletes from come from the
// item's record only. Callers hold the run lock; GUI thread only.
class UninstallNote
{
public:
    // "uninstalling", in the item's folder.
    static QString noteName();

    // Notes that the uninstall of the item of `itemFolder` begins; on the disk before it
    // returns. False, with the reason, when it cannot be noted: nothing may be deleted then.
    static bool write(const QString &itemFolder, QString *error);
    // The uninstall has reported: its record is gone, or its list names what is still there.
    static void remove(const QString &itemFolder);

    // At start, once the records are loaded (SettingConfig::instance()): every uninstall noted
    // in an item folder of the data folder is finished as the uninstall finishes it (its files
    // that are still there go, its record goes, the users' kept files come back); one whose
    // item is no longer recorded had ended: its note goes, and the packages left with it.
    // Returns how many notes were found.
    static int finishLeft();
};
