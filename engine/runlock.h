#pragma once

#include <QString>

// One run of the program per user at a time: a lock file in the data folder, taken at start and
// held until the process ends. The lock is a kernel lock on that file, so it goes with the
// process however the process ends; the file names the holder (process id, program name, host
// name, one a line). A file that no running process of this machine holds is taken over, whatever
// it holds (nothing after a power cut, other content, the name of a run that has ended), also
// when this user cannot write or remove it. Only a file written on another host (a home folder
// shared between machines) cannot be judged here: it still counts as held.
// GUI thread only.
class RunLock
{
public:
    enum Result {
        Taken,         // this process holds the lock (also when it held it already)
        HeldElsewhere, // another running process of this machine holds it
        HeldOnOtherHost, // written by a run on another host, which may still be going on
        Failed,        // the lock file cannot be made or read
    };

    // Takes the lock without waiting. On Failed, `reason` (when given) receives why; on
    // HeldOnOtherHost, the host that the file names.
    static Result acquire(QString *reason = nullptr);
    static bool isHeld();
    // Lets the lock go and removes its file, so that another run can start (a new installer that
    // takes this one's place). Nothing happens when this process does not hold it.
    static void release();
    // dataDir() + separator + "addonwright.lock".
    static QString filePath();

    // Removes whatever earlier runs left below unpackRoot(). Only while this process holds the
    // lock, so that no other run can be using it: false, with nothing touched, otherwise.
    // True when nothing is left.
    static bool sweepUnpackRoot();

    // Settles every copy into an application that an earlier run left unfinished (killed, power
    // cut): undone, unless its item was recorded with its file list. Only while this process holds
    // the lock, and after the scan: a journal acts only inside the folders of the records and the
    // scan (PluginAndClientMananger::knownFolders). Returns how many were found.
    static int recoverCopies();

    // Removes the packages that earlier runs downloaded into the item folders and did not
    // install (a run killed during a download, or before it could clean up). Only while this
    // process holds the lock, and only when the records can be read; returns how many item
    // folders noted packages.
    static int settlePackages();
};
