#pragma once

#include <QString>
#include <QTemporaryDir>

// A temporary folder on another file system than the folder `near` (under /dev/shm, a tmpfs):
// for a data folder or an application folder that no rename or hard link from `near` reaches.
// isValid() is false where it cannot be made; onOtherFileSystem() is false where /dev/shm is on
// the file system of `near` (a test then skips).
class OtherFileSystemFolder
{
public:
    OtherFileSystemFolder(const QString &near, const QString &prefix);

    bool isValid() const { return m_dir.isValid(); }
    bool onOtherFileSystem() const { return m_other; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    bool m_other = false;
};
