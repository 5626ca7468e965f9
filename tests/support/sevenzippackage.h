#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// Makes 7z packages for tests; runs 7zz through SevenZipTool.
class SevenZipPackage
{
public:
    // True when `7zz` can be run.
    static bool available();

    // Packs the contents of sourceDir (its files and folders, not the folder itself) into a new
    // 7z archive at archivePath. On failure returns false and, when given, fills *error.
    static bool pack(const QString &sourceDir, const QString &archivePath, QString *error = nullptr);

    // Writes files (relative path with "/" -> content) into stagingDir, then packs that folder.
    static bool packFiles(const QMap<QString, QByteArray> &files, const QString &stagingDir,
                          const QString &archivePath, QString *error = nullptr);
};
