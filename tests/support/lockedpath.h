#pragma once

#include <QString>

// Makes a file or a folder unchangeable for the test's life: a locked file cannot be opened for
// writing or removed, a locked folder cannot gain or lose entries. Works as root too (with the
// immutable flag, where permissions would not stop root). Unlocked again by the destructor.
class LockedPath
{
public:
    explicit LockedPath(const QString &path);
    ~LockedPath();
    LockedPath(const LockedPath &) = delete;
    LockedPath &operator=(const LockedPath &) = delete;

    // False when this system cannot lock the path; the test should skip then.
    bool isLocked() const { return locked; }
    void unlock();

private:
    QString path;
    bool locked = false;
    bool byFlag = false;
    unsigned int oldMode = 0;
};
