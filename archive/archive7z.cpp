/*
 * Unpacks an archive below a target folder and reports failure as a SevenZipException.
 * registerCodecs has to run first: extractArchive uses just the handlers marked as registered and
 * throws when there are none. An extraction joins split volumes into one device, wraps it in a
 * stream, lets the handlers try the content in turn, and has the reader that matches drive the
 * callback item by item. The other functions map stored item paths below the target, turn item
 * properties into times and permissions, and keep one error text for the whole process behind a
 * lock.
 */
#include "archive/archive7z.h"

#include "archive/archivereader.h"
#include "archive/directoryguard.h"
#include "archive/extractcallback.h"
#include "archive/libarchivereader.h"
#include "archive/lzma86reader.h"
#include "archive/qiodeviceinstream.h"
#include "archive/refptr.h"
#include "archive/sevenzipexception.h"
#include "archive/sevenzipreader.h"
#include "archive/volumechaindevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

#include <atomic>
#include <memory>
#include <mutex>

namespace Archive7z {

namespace {

QString translated(const char *text)
{
    return QCoreApplication::translate("Archive7z", text);
}

// The archive handlers, each registered once per process.
enum Handler { Handler7z, HandlerXz, HandlerSplit, HandlerLzma, HandlerLzma86, HandlerCount };

// A std::once_flag cannot be asked whether it has run, so done records it; being atomic, it can be
// read while another thread registers.
struct Registration {
    std::once_flag once;
    std::atomic<bool> done { false };
};

Registration registrations[HandlerCount];

bool handlerAvailable(Handler handler)
{
    switch (handler) {
    case Handler7z:
        return LibarchiveReader::isSupported(LibarchiveReader::Kind::SevenZip);
    case HandlerXz:
        return LibarchiveReader::isSupported(LibarchiveReader::Kind::Xz);
    case HandlerLzma:
        return LibarchiveReader::isSupported(LibarchiveReader::Kind::Lzma);
    // These two are not looked up in LibarchiveReader, so registering them cannot fail.
    case HandlerSplit:
    case HandlerLzma86:
        return true;
    case HandlerCount:
        break;
    }
    return false;
}

bool registered(Handler handler)
{
    return registrations[handler].done.load();
}

// Hands out the text itself, unguarded: take lastErrorLock first, for reading or writing as
// needed.
QString &lastErrorText()
{
    static QString text;
    return text;
}

QReadWriteLock &lastErrorLock()
{
    static QReadWriteLock lock;
    return lock;
}

// The name a single compressed stream's item takes: the archive's file name without its
// extension.
QString streamItemName(const QString &archiveFileName)
{
    const QString name = QFileInfo(VolumeChainDevice::joinedName(archiveFileName)).fileName();
    // For a joined name of "data.tar.xz" the item is called "data.tar". A dot in first place does
    // not count, so ".xz" keeps its full name.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return base.isEmpty() ? QStringLiteral("data") : base;
}

// Tries the registered handlers on the content, first match wins.
std::unique_ptr<ArchiveReader> openArchive(QIODeviceInStream *stream, const QString &archiveFileName)
{
    const QString itemName = streamItemName(archiveFileName);
    const struct {
        Handler handler;
        LibarchiveReader::Kind kind;
    } libarchiveKinds[] = {
        { Handler7z, LibarchiveReader::Kind::SevenZip },
        { HandlerXz, LibarchiveReader::Kind::Xz },
        { HandlerLzma, LibarchiveReader::Kind::Lzma },
    };
    for (const auto &entry : libarchiveKinds) {
        if (!registered(entry.handler))
            continue;
        // Each attempt has to begin at the first byte, since the one before may have read from the
        // stream. A failed seek gives up the whole search.
        if (stream->Seek(0, QIODeviceInStream::SeekSet, nullptr) != ResultOk)
            return nullptr;
        std::unique_ptr<LibarchiveReader> reader(new LibarchiveReader(entry.kind, stream, itemName));
        if (!reader->open())
            continue;
        if (entry.kind != LibarchiveReader::Kind::SevenZip)
            return reader;
        // A 7z archive is decoded folder by folder side by side where our decoder handles its
        // methods; otherwise the library reads it in order, from a fresh start.
        if (std::unique_ptr<SevenZipReader> parallel = SevenZipReader::open(stream, reader.get()))
            return parallel;
        // SevenZipReader::open was given both this reader and the stream and may have moved them
        // on, hence a new reader and another seek to 0. When reopening fails, the loop goes on
        // with xz.
        reader.reset(new LibarchiveReader(entry.kind, stream, itemName));
        if (stream->Seek(0, QIODeviceInStream::SeekSet, nullptr) == ResultOk && reader->open())
            return reader;
    }
    if (registered(HandlerLzma86)) {
        if (stream->Seek(0, QIODeviceInStream::SeekSet, nullptr) != ResultOk)
            return nullptr;
        std::unique_ptr<Lzma86Reader> reader(new Lzma86Reader(stream, itemName));
        if (reader->open())
            return reader;
    }
    return nullptr;
}

void extractAll(QFileDevice *archive, const QString &targetFolder, ExtractCallback *callback)
{
    RefPtr<ExtractCallback> extractCallback(callback ? callback : new ExtractCallback);

    // absolutePath drops the last part: for "/opt/app/data" the guard looks after "/opt/app", for
    // "/opt/app/data/" after "/opt/app/data".
    DirectoryGuard guard(QFileInfo(targetFolder).absolutePath());
    guard.createMissing();

    bool anyHandler = false;
    for (int handler = 0; handler < HandlerCount; ++handler)
        anyHandler = anyHandler || registered(Handler(handler));
    // registerCodecs stops at the first handler it lacks, so some may be registered and others
    // not; one is enough to go on.
    if (!anyHandler)
        throw SevenZipException(translated("Cannot load codecs."));

    const QString archiveName = archive ? archive->fileName() : QString();
    QIODevice *source = archive;
    std::unique_ptr<VolumeChainDevice> volumes;
    // Only a first volume is replaced by a chain; any other file is read directly. volumes is
    // declared before stream and reader so that it is destroyed after them, as they read through
    // it.
    if (archive && registered(HandlerSplit) && VolumeChainDevice::isFirstVolume(archiveName)) {
        volumes.reset(new VolumeChainDevice(archive));
        if (!volumes->open(QIODevice::ReadOnly))
            throw SevenZipException(translated("Cannot open archive \"%1\".").arg(archiveName));
        source = volumes.get();
    }

    RefPtr<QIODeviceInStream> stream(new QIODeviceInStream(source));
    std::unique_ptr<ArchiveReader> reader = openArchive(stream.get(), archiveName);
    if (!reader)
        throw SevenZipException(translated("Cannot open archive \"%1\".").arg(archiveName));

    // A caller's callback can outlive this function, while the reader cannot. On a throw this
    // destructor runs before the reader's, as the struct is declared later, so the callback lets
    // go of the reader while it still exists.
    struct ArchiveReset {
        ExtractCallback *callback;
        ~ArchiveReset() { callback->setArchive(nullptr); }
    } archiveReset { extractCallback.get() };

    extractCallback->setTarget(targetFolder);
    extractCallback->setArchive(reader.get());
    const Result result = reader->Extract(extractCallback.get());
    if (result != ResultOk)
        throw SevenZipException(errorTextFromResult(result));
    // Waits until all items are written: a folder without write permission takes no new files.
    extractCallback->applyFolderPermissions();

    reader.reset();
    // Reached only on success. A throw above leaves the guard unkept, and it then removes the
    // folder it made if that is still empty.
    guard.keep();
}

} // namespace

void registerCodecs()
{
    for (int handler = 0; handler < HandlerCount; ++handler) {
        Registration &registration = registrations[handler];
        // When the lambda throws, call_once leaves the flag unset and the exception ends the loop.
        // With lzma missing, for example, 7z, xz and split stay registered, lzma86 is not reached,
        // and the next call tries lzma again.
        std::call_once(registration.once, [handler, &registration] {
            if (!handlerAvailable(Handler(handler)))
                throw SevenZipException(translated("Cannot load codecs."));
            registration.done = true;
        });
    }
}

void extractArchive(QFileDevice *archive, const QString &targetFolder, ExtractCallback *callback)
{
    try {
        extractAll(archive, targetFolder, callback);
    } catch (const SevenZipException &) {
        throw;
    } catch (...) {
        // Anything else, such as std::bad_alloc, ends up here, so callers need to catch one type
        // only. The locals of extractAll, its guard included, are already destroyed at this point.
        throw SevenZipException(translated("Unknown exception caught (%1).")
                                    .arg(QString::fromLatin1(Q_FUNC_INFO)));
    }
}

QString errorTextFromResult(Result result)
{
    const QString last = lastError();
    if (!last.isEmpty())
        return last;

    const char *name = nullptr;
    switch (result) {
    case ResultNotImplemented:
        name = "E_NOTIMPL";
        break;
    case ResultNoInterface:
        name = "E_NOINTERFACE";
        break;
    case ResultAbort:
        name = "E_ABORT";
        break;
    case ResultFail:
        name = "E_FAIL";
        break;
    case ResultInvalidFunction:
        name = "STG_E_INVALIDFUNCTION";
        break;
    case ResultOutOfMemory:
        return translated("not enough memory");
    case ResultInvalidArgument:
        name = "E_INVALIDARG";
        break;
    default:
        // Codes without a case are printed as signed decimals: ResultFalse gives "Error: 1".
        return translated("Error: %1").arg(result);
    }
    return translated("internal code: %1").arg(QLatin1String(name));
}

QString lastError()
{
    // The text is copied while the lock is held, so a later setLastError does not change what the
    // caller got.
    QReadLocker locker(&lastErrorLock());
    return lastErrorText();
}

void setLastError(const QString &text)
{
    QWriteLocker locker(&lastErrorLock());
    lastErrorText() = text;
}

QString itemTargetPath(const QString &targetFolder, const QString &itemPath)
{
    QString path = itemPath;
    // Done before the checks, so that "\x" is refused as absolute and "a\..\..\b" is seen to
    // climb.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return QString();
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter())
        return QString(); // a drive letter
    const QString target = QDir::cleanPath(QFileInfo(targetFolder).absoluteFilePath());
    const QString absolute = QDir::cleanPath(target + QLatin1Char('/') + path);
    const QString prefix = target.endsWith(QLatin1Char('/')) ? target : target + QLatin1Char('/');
    // With the target "/opt/app" the item "lib/../bin/x" becomes "/opt/app/bin/x" and passes,
    // while "../app2/x" becomes "/opt/app2/x" and fails; without the slash ending the prefix it
    // would pass. The size test matters for the target "/", where the item "." cleans to the
    // prefix itself.
    if (!absolute.startsWith(prefix) || absolute.size() <= prefix.size())
        return QString();
    return absolute;
}

QVariant itemProperty(ArchiveReader *archive, quint32 index, quint32 propertyId)
{
    QVariant value;
    // The reader answers for its current item only, so another index throws. A property that is
    // not stored is no error here and comes back as an invalid value.
    if (!archive || archive->GetProperty(index, propertyId, &value) != ResultOk) {
        throw SevenZipException(translated("Cannot retrieve property %1 for item %2.")
                                    .arg(propertyId).arg(index));
    }
    return value;
}

bool itemFileTime(ArchiveReader *archive, quint32 index, quint32 propertyId, FileTime *time)
{
    const QVariant value = itemProperty(archive, index, propertyId);
    // A time the archive does not store arrives as an invalid value, so it throws as well, with
    // type 0 in the text.
    if (value.userType() != qMetaTypeId<FileTime>()) {
        const int type = value.isValid() ? value.userType() : 0;
        throw SevenZipException(translated("Property %1 for item %2 not of type VT_FILETIME but %3.")
                                    .arg(propertyId).arg(index).arg(type));
    }
    if (time)
        *time = value.value<FileTime>();
    return true;
}

QFile::Permissions permissionsOfMode(quint32 mode)
{
    const struct {
        quint32 bit;
        QFile::Permission permission;
    } map[] = {
        { 0400, QFile::ReadUser }, { 0200, QFile::WriteUser }, { 0100, QFile::ExeUser },
        { 040, QFile::ReadGroup }, { 020, QFile::WriteGroup }, { 010, QFile::ExeGroup },
        { 04, QFile::ReadOther }, { 02, QFile::WriteOther }, { 01, QFile::ExeOther },
    };
    QFile::Permissions permissions;
    // 0644 gives read and write for the user and read for group and others. Higher bits, such as
    // the file type, match no entry and are dropped.
    for (const auto &entry : map) {
        if (mode & entry.bit)
            permissions |= entry.permission;
    }
    return permissions;
}

QFile::Permissions itemPermissions(ArchiveReader *archive, quint32 index, bool *hasPosixMode)
{
    const QVariant value = itemProperty(archive, index, PropertyAttributes);
    const quint32 attributes = value.isValid() ? value.toUInt() : 0;
    const bool posix = attributes & AttributeUnixExtension;
    if (hasPosixMode)
        *hasPosixMode = posix;
    if (!posix)
        return QFile::Permissions();
    // The mode sits in the upper 16 bits: attributes of 0x81ED8000 shift down to 0x81ED, octal
    // 0100755, which gives the rights 0755. A mode without rights also returns an empty set, so
    // hasPosixMode is what tells it from an item with no mode.
    return permissionsOfMode(attributes >> 16);
}

} // namespace Archive7z
