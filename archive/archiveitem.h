#pragma once

#include <QMetaType>
#include <QString>
#include <QtGlobal>

namespace Archive7z {

// What a step of reading an archive gave.
enum class ReadStep { Item, Data, End, Error };

// A stored item time: seconds since 1970-01-01 UTC and the nanoseconds within that second.
struct FileTime {
    qint64 seconds = 0;
    qint32 nanoseconds = 0;
};

// What an archive level knows about its current item.
struct ArchiveItem {
    QString path;              // as stored, null when it cannot be read
    bool isFolder = false;
    bool isLink = false;       // a symbolic or hard link
    bool hasPosixMode = false;
    quint32 posixMode = 0;     // type and permission bits, valid with hasPosixMode
    bool hasCreationTime = false;
    bool hasAccessTime = false;
    bool hasModificationTime = false;
    FileTime creationTime;
    FileTime accessTime;
    FileTime modificationTime;
};

} // namespace Archive7z

Q_DECLARE_METATYPE(Archive7z::FileTime)
