/*
 * Creates a missing folder path for the length of an operation and takes its last folder away
 * again unless keep was called.
 */
#include "archive/directoryguard.h"

#include "archive/sevenzipexception.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace Archive7z {

DirectoryGuard::DirectoryGuard(const QString &path)
    : m_path(path)
{
    m_path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

DirectoryGuard::~DirectoryGuard()
{
    if (!m_created || m_kept)
        return;
    QDir dir(m_path);
    // rmdir removes a single, empty folder: parents made along with it stay, and so does a folder
    // that has content.
    if (!dir.rmdir(m_path))
        qWarning("%s", qPrintable(QStringLiteral("Cannot delete directory ") + m_path));
}

QStringList DirectoryGuard::createMissing()
{
    QStringList created;
    if (m_path.isEmpty())
        return created;

    const QFileInfo info(m_path);
    if (info.exists()) {
        if (info.isDir())
            return created;
        throw SevenZipException(QCoreApplication::translate("DirectoryGuard",
            "Path \"%1\" exists but is not a directory.").arg(m_path));
    }

    QString current = m_path;
    // Lists what is missing before mkpath makes it: for "/a/b/c" with only "/a" present, "/a/b/c"
    // and "/a/b".
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        created.append(QFileInfo(current).absoluteFilePath());
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            break;
        current.truncate(slash);
    }

    // Stays false for a folder that was already there, so the destructor leaves that one alone.
    m_created = QDir().mkpath(m_path);
    if (!m_created) {
        throw SevenZipException(QCoreApplication::translate("DirectoryGuard",
            "Cannot create directory \"%1\".").arg(m_path));
    }
    return created;
}

void DirectoryGuard::keep()
{
    m_kept = true;
}

} // namespace Archive7z
