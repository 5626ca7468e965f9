#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Files of the demo tests: reading what the program wrote, copying the demo's own folders.
class DemoFiles
{
public:
    // The file's bytes; empty when it cannot be read.
    static QByteArray readFile(const QString &path);
    // The file's JSON object; empty when it cannot be read or is no object.
    static QJsonObject readJson(const QString &path);
    // The files below `folder` (hidden ones too), as sorted paths relative to it.
    static QStringList filesBelow(const QString &folder);
    // Copies the files below `from` to `to` with their permissions, leaving out the `skipped`
    // names at its top; false at the first file that cannot be copied.
    static bool copyTree(const QString &from, const QString &to, const QStringList &skipped = QStringList());
};
