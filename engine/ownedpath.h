#pragma once

#include <QString>
#include <QStringList>

// The one form in which paths are compared and stored: absolute, '/' as the separator, "." and
// ".." resolved, no '/' at the end. Links are not resolved. Empty for an empty or relative path.
QString placePath(const QString &path);

// The folders in that form, each once, in their order; a folder that is no absolute path stays
// as written.
QStringList placePaths(const QStringList &folders);

class PlaceResolver;

// Whether `path` names a file inside one of `folders`, the folders an item was installed into:
// both absolute, and the file below the folder as the file system names both (PlaceResolver:
// "." and ".." and links resolved, names as their folders hold them). Anything else is not the
// item's to delete. `places` keeps what it looked at for further calls.
bool isOwnedPath(const QString &path, const QStringList &folders);
bool isOwnedPath(const QString &path, const QStringList &folders, PlaceResolver &places);

// A folder that copying the tree `sourceFolder` into `targetFolder` would write into and that
// leads, through a link, out of the item's `folders`: the uninstall would refuse every file
// written there. Only folders that are already there are looked at. Empty when there is none.
QString linkLeadingOut(const QString &sourceFolder, const QString &targetFolder, const QStringList &folders);
