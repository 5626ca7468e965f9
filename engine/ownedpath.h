#pragma once

#include <QString>
#include <QStringList>

// Whether `path` names a file inside one of `folders`, the folders an item was installed into:
// both absolute, the path below a folder once "." and ".." are resolved, and, when the file's
// folder exists, still below it with links resolved. Anything else is not the item's to delete.
bool isOwnedPath(const QString &path, const QStringList &folders);
