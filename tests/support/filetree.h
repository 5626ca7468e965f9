#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// A folder's content for comparisons: relative path (with "/", folders ending in "/") to the
// file's bytes (empty for folders). Symbolic links are listed as "-> target".
class FileTree
{
public:
    // Entries whose names end in one of `leftOut` (such as ".log") are not listed.
    static QMap<QString, QByteArray> read(const QString &root, const QStringList &leftOut = QStringList());

    // Gives the owner write and search permission on every folder below root (and root), so
    // that a tree with read-only folders can be removed.
    static void makeWritable(const QString &root);
};
