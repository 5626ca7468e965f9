/*
 * Builds 7z archives for tests by staging files on disk and handing the folder to the external 7zz
 * program. packFiles writes its map to the staging folder and ends in pack, so both share one
 * result check.
 */
#include "tests/support/sevenzippackage.h"

#include "tests/support/sevenziptool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool SevenZipPackage::available()
{
    return SevenZipTool::available();
}

bool SevenZipPackage::pack(const QString &sourceDir, const QString &archivePath, QString *error)
{
    // Made absolute because 7zz runs inside sourceDir, where a relative path would point somewhere
    // else.
    const QString target = QFileInfo(archivePath).absoluteFilePath();
    // The 7zz command "a" adds to an existing archive, so entries of an old file would otherwise
    // stay in the new one.
    QFile::remove(target);
    QDir().mkpath(QFileInfo(target).absolutePath());

    QString output;
    if (!SevenZipTool::available())
        output = QStringLiteral("7zz is not installed");
    else if (SevenZipTool::run({QStringLiteral("a"), QStringLiteral("-t7z"), target, QStringLiteral(".")}, sourceDir,
                               &output)
             && QFileInfo(target).isFile())
        return true;
    if (error)
        *error = QStringLiteral("7zz failed: %1").arg(output);
    return false;
}

bool SevenZipPackage::packFiles(const QMap<QString, QByteArray> &files, const QString &stagingDir,
                                const QString &archivePath, QString *error)
{
    // Whatever stagingDir already holds is packed too, since pack takes the whole folder.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = QDir(stagingDir).filePath(it.key());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(it.value()) != it.value().size()) {
            if (error)
                *error = QStringLiteral("cannot write %1").arg(path);
            return false;
        }
    }
    return pack(stagingDir, archivePath, error);
}
