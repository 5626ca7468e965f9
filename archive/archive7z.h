#pragma once

#include "archive/archiveitem.h"

#include <QFile>
#include <QString>
#include <QVariant>
#include <QtGlobal>

class QFileDevice;

namespace Archive7z {

class ArchiveReader;
class ExtractCallback;

// Result codes of the facade's callback and stream interfaces. The failure values are the
// usual COM ones so that logged numbers stay recognisable.
using Result = qint32;
constexpr Result ResultOk = 0;
constexpr Result ResultFalse = 1;
constexpr Result ResultNotImplemented = qint32(0x80004001u);
constexpr Result ResultNoInterface = qint32(0x80004002u);
constexpr Result ResultAbort = qint32(0x80004004u);
constexpr Result ResultFail = qint32(0x80004005u);
constexpr Result ResultInvalidFunction = qint32(0x80030001u);
constexpr Result ResultOutOfMemory = qint32(0x8007000Eu);
constexpr Result ResultInvalidArgument = qint32(0x80070057u);

// Item properties an archive level answers for its current item.
enum ItemProperty : quint32 {
    PropertyPath = 3,
    PropertyIsFolder = 6,
    PropertyAttributes = 9,
    PropertyCreationTime = 10,
    PropertyAccessTime = 11,
    PropertyModificationTime = 12,
};

// Bits of the attributes property.
constexpr quint32 AttributeReadOnly = 0x01;
constexpr quint32 AttributeDirectory = 0x10;
constexpr quint32 AttributeUnixExtension = 0x8000;

// How an item is asked for, and how its extraction went.
enum ExtractMode : qint32 { ExtractModeExtract = 0, ExtractModeTest = 1, ExtractModeSkip = 2 };
enum OperationResult : qint32 {
    OperationOk = 0,
    OperationUnsupportedMethod = 1,
    OperationDataError = 2,
    OperationCrcError = 3,
};

// Sets up the archive handlers (7z, xz, lzma, lzma86 and split volumes) once per process.
// Throws SevenZipException when the archive library lacks one of them; a later call tries again.
void registerCodecs();

// Unpacks every item of the archive (open for reading) below targetFolder. Throws
// SevenZipException on any failure. A callback given is referenced and used instead of the default.
void extractArchive(QFileDevice *archive, const QString &targetFolder, ExtractCallback *callback = nullptr);

// The text for a failed result: the last error text if one was ever set, else the code's text.
QString errorTextFromResult(Result result);

QString lastError();
void setLastError(const QString &text);

// Where an item goes: the absolute, cleaned path below targetFolder for the stored item path
// (either separator). Empty when the item path is empty, absolute, starts with a drive letter
// or climbs out of targetFolder through ".." parts.
QString itemTargetPath(const QString &targetFolder, const QString &itemPath);

// Property readers over an archive level; they throw SevenZipException when the level cannot
// answer or the value has the wrong type.
QVariant itemProperty(ArchiveReader *archive, quint32 index, quint32 propertyId);
bool itemFileTime(ArchiveReader *archive, quint32 index, quint32 propertyId, FileTime *time);
QFile::Permissions itemPermissions(ArchiveReader *archive, quint32 index, bool *hasPosixMode = nullptr);
// The permissions of the rights bits of a POSIX mode.
QFile::Permissions permissionsOfMode(quint32 mode);

} // namespace Archive7z
