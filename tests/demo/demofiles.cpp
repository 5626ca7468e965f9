/*
 * Static helpers over Qt's file classes; the readers return empty values on failure, so callers
 * cannot tell an unreadable file from an empty one, while the copy reports failure.
 */
#include "demofiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

QByteArray DemoFiles::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject DemoFiles::readJson(const QString &path)
{
    return QJsonDocument::fromJson(readFile(path)).object();
}

QStringList DemoFiles::filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, so sorting makes lists comparable.
    files.sort();
    return files;
}

bool DemoFiles::copyTree(const QString &from, const QString &to, const QStringList &skipped)
{
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(from).relativeFilePath(source);
        // Only the first path part counts: skipping "build" drops build/a.txt but keeps
        // src/build/a.txt.
        if (skipped.contains(relative.section(QLatin1Char('/'), 0, 0)))
            continue;
        const QString target = to + QLatin1Char('/') + relative;
        // QFile::copy does not overwrite, so an existing target also ends the copy with false,
        // leaving earlier files in place.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            return false;
        QFile::setPermissions(target, QFileInfo(source).permissions());
    }
    return true;
}
