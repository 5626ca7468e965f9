#pragma once

#include <QString>

// One run of the program per user at a time: a lock file in the data folder, taken at start and
// held until the process ends. A lock file left by a process that no longer runs does not count.
// GUI thread only.
class RunLock
{
public:
    enum Result {
        Taken,         // this process holds the lock (also when it held it already)
        HeldElsewhere, // another running process holds it
        Failed,        // the lock file cannot be made or read
    };

    // Takes the lock without waiting. On Failed, `reason` (when given) receives why.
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
    // the lock; returns how many were found.
    static int recoverCopies();
};
