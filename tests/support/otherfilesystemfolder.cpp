/*
 * Makes the folder in /dev/shm and compares its device number with that of `near`; a failed stat()
 * on either counts as the same file system.
 */
#include "tests/support/otherfilesystemfolder.h"

#include <QFile>

#include <sys/stat.h>

OtherFileSystemFolder::OtherFileSystemFolder(const QString &near, const QString &prefix)
    : m_dir(QStringLiteral("/dev/shm/") + prefix + QStringLiteral("-XXXXXX"))
{
    struct stat here, there;
    m_other = m_dir.isValid() && ::stat(QFile::encodeName(near).constData(), &here) == 0
        && ::stat(QFile::encodeName(m_dir.path()).constData(), &there) == 0 && here.st_dev != there.st_dev;
}
