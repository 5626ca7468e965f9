#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// A folder's content for comparisons: relative path (with "/", folders ending in "/") to the
// file's bytes (empty for folders). Symbolic links are listed as "-> target".
class FileTree
{
public:
    static QMap<QString, QByteArray> read(const QString &root);

    // Gives the owner write and search permission on every folder below root (and root), so
    // that a tree with read-only folders can be removed.
    static void makeWritable(const QString &root);
};
