/*
 * Writes the fake installation to disk: addInstall hands its key file to addFile, which creates
 * missing folders, so the folder it returns comes into being with the file.
 */
#include "tests/support/fakeapptree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

FakeAppTree::FakeAppTree(const QString &root) : rootPath(QDir(root).absolutePath())
{
    QDir().mkpath(rootPath);
}

QString FakeAppTree::root() const
{
    return rootPath;
}

QString FakeAppTree::addInstall(const QString &relativeDir, const QString &keyFile, const QByteArray &content)
{
    const QString folder = QDir(rootPath).filePath(relativeDir);
    addFile(QDir(relativeDir).filePath(keyFile), content);
    return QDir(folder).absolutePath();
}

QString FakeAppTree::addFile(const QString &relativePath, const QByteArray &content)
{
    const QString path = QDir(rootPath).filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncate drops earlier content, so adding the same path again leaves just the new bytes.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return QFileInfo(path).absoluteFilePath();
}
