#pragma once

#include <QString>
#include <QStringList>

namespace Archive7z {

// Creates a missing folder chain and, unless kept, removes the folder it made again (when it is
// still empty) on destruction.
class DirectoryGuard
{
public:
    explicit DirectoryGuard(const QString &path);
    ~DirectoryGuard();

    // The folders made, the path itself first. Throws SevenZipException when the path is a
    // file or cannot be made.
    QStringList createMissing();
    void keep();

    DirectoryGuard(const DirectoryGuard &) = delete;
    DirectoryGuard &operator=(const DirectoryGuard &) = delete;

private:
    QString m_path;
    bool m_created = false;
    bool m_kept = false;
};

} // namespace Archive7z
