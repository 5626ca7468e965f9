#pragma once

#include <QString>
#include <QStringList>

// The one form in which paths are compared and stored: absolute, '/' as the separator, "." and
// ".." resolved, no '/' at the end. Links are not resolved. Empty for an empty or relative path.
QString placePath(const QString &path);

// The folders in that form, each once, in their order; a folder that is no absolute path stays
// as written.
QStringList placePaths(const QStringList &folders);

// Whether `path` names a file inside one of `folders`, the folders an item was installed into:
// both absolute, the path below a folder once "." and ".." are resolved, and, when the file's
// folder exists, still below it with links resolved. Anything else is not the item's to delete.
bool isOwnedPath(const QString &path, const QStringList &folders);

// A folder that copying the tree `sourceFolder` into `targetFolder` would write into and that
// leads, through a link, out of the item's `folders`: the uninstall would refuse every file
// written there. Only folders that are already there are looked at. Empty when there is none.
QString linkLeadingOut(const QString &sourceFolder, const QString &targetFolder, const QStringList &folders);
