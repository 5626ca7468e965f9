#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// Which file or folder a path names, as the file system says, so that two names of one file are
// one file: a folder reached through a link is the folder the link leads to, and where the file
// system takes two spellings of a name for one entry (a case-blind file system), the name is the
// one the folder holds. The answer is a path (placePath form) that is the same for every name of
// one place; a part of the path that is not there stays as written. Remembers what it looked at:
// one object serves one pass, and does not see changes made after its looks (forget() drops them).
class PlaceResolver
{
public:
    // The place of the file `path`; a link as the last name is the link itself, not followed.
    QString file(const QString &path);
    // The place of the folder `path`, links followed all the way.
    QString folder(const QString &path);
    // The places of `paths`, as file() gives them.
    QStringList files(const QStringList &paths);

    // The name that `folder` holds for `name`: `name` itself unless the file system finds an
    // entry under it that the folder lists under another spelling.
    QString heldName(const QString &folder, const QString &name);

    void forget();

private:
    QString resolveFolder(const QString &path, int depth);
    const QStringList &namesIn(const QString &folder);

    QHash<QString, QString> folders;    // folder as written -> its place
    QHash<QString, QStringList> listings; // folder -> the names it holds
};
