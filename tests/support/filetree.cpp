/*
 * Reads a folder tree into a map that tests can compare as a whole, and gives the owner full
 * rights on its folders again.
 */
#include "tests/support/filetree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

QMap<QString, QByteArray> FileTree::read(const QString &root, const QStringList &leftOut)
{
    QMap<QString, QByteArray> tree;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(info.filePath());
        // Looks at the entry's own name only. The iterator still enters a folder that is left out,
        // and its contents are judged by their own names.
        auto isLeftOut = [&info](const QString &suffix) { return info.fileName().endsWith(suffix); };
        if (std::any_of(leftOut.cbegin(), leftOut.cend(), isLeftOut))
            continue;
        // Has to come before isDir(), which follows links and would record a link to a folder as a
        // folder.
        if (info.isSymLink()) {
            tree.insert(relative, "-> " + QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            // The trailing slash keeps an empty folder apart from an empty file.
            tree.insert(relative + QLatin1Char('/'), QByteArray());
        } else {
            QFile file(info.filePath());
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return tree;
}

void FileTree::makeWritable(const QString &root)
{
    const QFile::Permissions needed = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    // The iterator below does not return the root itself, so it is handled here.
    if (QFileInfo(root).isDir() && !QFileInfo(root).isSymLink())
        QFile::setPermissions(root, QFile::permissions(root) | needed);
    QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // setPermissions follows links and could change a folder outside the tree.
        if (!it.fileInfo().isSymLink())
            QFile::setPermissions(path, QFile::permissions(path) | needed);
    }
}
