/*
 * Reads a 7z archive or a bare xz or lzma stream through libarchive, which pulls its input from
 * the stream by way of the read, seek and skip callbacks. open() must come first: it checks the
 * kind and already reads the first header, which is held back until nextItem() or listItems()
 * hands it out. For 7z, the item attributes are read separately beforehand and matched to
 * libarchive's entries by position. Calls that may convert names run under a UTF-8 locale set for
 * the current thread only.
 */
#include "archive/libarchivereader.h"

#include "archive/archive7z.h"
#include "archive/positionedreader.h"
#include "archive/sevenzipindex.h"

#include <QCoreApplication>

#include <archive_entry.h>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <locale.h>

namespace Archive7z {

namespace {

constexpr int ReadBlockSize = 1 << 20;

// libarchive converts stored UTF-16 names through the C library's character set: give this
// thread a UTF-8 one while it reads, whatever the process locale is.
class Utf8CtypeScope
{
public:
    Utf8CtypeScope()
    {
        // Created once, on first use, and shared by all threads; it is never freed because another
        // thread may be using it. If the locale cannot be made, the scope changes nothing.
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        if (utf8)
            m_previous = uselocale(utf8);
    }
    ~Utf8CtypeScope()
    {
        // Restores the calling thread's own locale, so a scope has to end on the thread that began
        // it.
        if (m_previous)
            uselocale(m_previous);
    }
    Utf8CtypeScope(const Utf8CtypeScope &) = delete;
    Utf8CtypeScope &operator=(const Utf8CtypeScope &) = delete;

private:
    locale_t m_previous = locale_t(nullptr);
};

} // namespace

LibarchiveReader::LibarchiveReader(Kind kind, QIODeviceInStream *stream, const QString &streamItemName)
    : m_kind(kind)
    , m_stream(stream)
    , m_streamItemName(streamItemName)
{
}

LibarchiveReader::~LibarchiveReader()
{
    // The stream and buffer members outlive this body, so they still exist while the handle is
    // closed.
    if (m_archive) {
        Utf8CtypeScope scope;
        archive_read_free(m_archive);
    }
}

bool LibarchiveReader::enableKind(struct archive *handle, Kind kind)
{
    // Only built-in decoders: ARCHIVE_WARN would mean an external program.
    switch (kind) {
    case Kind::SevenZip:
        return archive_read_support_format_7zip(handle) == ARCHIVE_OK;
    // The raw format presents the decoded stream as a single entry, as there is no container
    // around it.
    case Kind::Xz:
        return archive_read_support_format_raw(handle) == ARCHIVE_OK
            && archive_read_support_filter_xz(handle) == ARCHIVE_OK;
    case Kind::Lzma:
        return archive_read_support_format_raw(handle) == ARCHIVE_OK
            && archive_read_support_filter_lzma(handle) == ARCHIVE_OK;
    }
    return false;
}

bool LibarchiveReader::isSupported(Kind kind)
{
    struct archive *handle = archive_read_new();
    if (!handle)
        return false;
    const bool supported = enableKind(handle, kind);
    archive_read_free(handle);
    return supported;
}

bool LibarchiveReader::open()
{
    Utf8CtypeScope scope;
    // A reader can be opened once only: after the handle has been created, even a failed attempt
    // makes later calls return false.
    if (m_archive || !m_stream)
        return false;

    quint64 size = 0;
    // Seeking to the end yields the size for bytesTotal(); the second seek rewinds for the readers
    // that follow.
    if (m_stream->Seek(0, QIODeviceInStream::SeekEnd, &size) != ResultOk
        || m_stream->Seek(0, QIODeviceInStream::SeekSet, nullptr) != ResultOk)
        return false;
    m_total = size;
    if (m_kind == Kind::SevenZip) {
        readStoredAttributes();
        // Reading the attributes moves the shared stream, and libarchive expects to start at the
        // beginning.
        if (m_stream->Seek(0, QIODeviceInStream::SeekSet, nullptr) != ResultOk)
            return false;
    }

    m_archive = archive_read_new();
    if (!m_archive || !enableKind(m_archive, m_kind))
        return false;
    // Must be sized before archive_read_open1(), which already calls readCallback() to examine the
    // data.
    m_buffer.resize(ReadBlockSize);
    archive_read_set_read_callback(m_archive, &LibarchiveReader::readCallback);
    archive_read_set_seek_callback(m_archive, &LibarchiveReader::seekCallback);
    archive_read_set_skip_callback(m_archive, &LibarchiveReader::skipCallback);
    archive_read_set_callback_data(m_archive, this);
    if (archive_read_open1(m_archive) != ARCHIVE_OK) {
        takeError();
        return false;
    }
    m_opened = true;

    switch (m_kind) {
    case Kind::SevenZip:
        break; // the only format enabled
    case Kind::Xz:
        // The raw format also accepts data that no filter recognised. Without this check, such a
        // file would open and its bytes would come out undecoded as the item.
        if (archive_filter_code(m_archive, 0) != ARCHIVE_FILTER_XZ)
            return false;
        break;
    case Kind::Lzma:
        if (archive_filter_code(m_archive, 0) != ARCHIVE_FILTER_LZMA)
            return false;
        break;
    }

    // A 7z archive keeps its item headers at the end: reading the first one tells whether it
    // is whole.
    struct archive_entry *entry = nullptr;
    const int result = archive_read_next_header(m_archive, &entry);
    // An archive without items is valid, so this counts as a successful open.
    if (result == ARCHIVE_EOF) {
        m_atEnd = true;
        return true;
    }
    // A warning still leaves a usable entry, so only harder results end the reading.
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        takeError();
        return false;
    }
    // Kept because libarchive cannot go back to a header. Its data has not been touched and can
    // still be read after nextItem() returns the item.
    fillItem(entry, &m_first);
    m_firstSize = archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : -1;
    m_firstPending = true;
    return true;
}

// Keeps both vectors the same length, so sizes[i] belongs to items[i]. Asking for the next header
// makes libarchive pass over the data of the current one. On failure, the items read so far stay
// in the vectors.
bool LibarchiveReader::listItems(std::vector<ArchiveItem> *items, std::vector<qint64> *sizes)
{
    Utf8CtypeScope scope;
    items->clear();
    sizes->clear();
    if (m_firstPending) {
        m_firstPending = false;
        items->push_back(m_first);
        sizes->push_back(m_firstSize);
    }
    while (!m_atEnd && m_opened) {
        struct archive_entry *entry = nullptr;
        const int result = archive_read_next_header(m_archive, &entry);
        if (result == ARCHIVE_EOF) {
            m_atEnd = true;
            break;
        }
        if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
            takeError();
            return false;
        }
        items->emplace_back();
        fillItem(entry, &items->back());
        sizes->push_back(archive_entry_size_is_set(entry) ? qint64(archive_entry_size(entry)) : -1);
    }
    return true;
}

ArchiveReader::Step LibarchiveReader::nextItem(ArchiveItem *item)
{
    Utf8CtypeScope scope;
    // No other header has been read since open(), so the library still stands at this item and
    // readBlock() delivers its data.
    if (m_firstPending) {
        m_firstPending = false;
        *item = m_first;
        return Step::Item;
    }
    if (m_atEnd || !m_opened)
        return Step::End;
    struct archive_entry *entry = nullptr;
    const int result = archive_read_next_header(m_archive, &entry);
    if (result == ARCHIVE_EOF) {
        m_atEnd = true;
        return Step::End;
    }
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
        takeError();
        return Step::Error;
    }
    fillItem(entry, item);
    return Step::Item;
}

// Hands out the library's own memory without a copy; the caller must use the block before the next
// call on this reader.
ArchiveReader::Step LibarchiveReader::readBlock(const void **data, size_t *size, qint64 *offset)
{
    Utf8CtypeScope scope;
    la_int64_t at = 0;
    const int result = archive_read_data_block(m_archive, data, size, &at);
    if (result == ARCHIVE_EOF)
        return Step::End;
    if (result != ARCHIVE_OK) {
        // ARCHIVE_WARN here is a checksum mismatch: the data is bad.
        takeError();
        return Step::Error;
    }
    *offset = at;
    return Step::Data;
}

QString LibarchiveReader::errorString() const
{
    return m_error;
}

quint64 LibarchiveReader::bytesRead() const
{
    // Filter -1 is the one nearest the input, so this counts bytes of the archive file, not
    // unpacked bytes, and can be set against bytesTotal().
    return m_opened ? quint64(archive_filter_bytes(m_archive, -1)) : 0;
}

quint64 LibarchiveReader::bytesTotal() const
{
    return m_total;
}

void LibarchiveReader::takeError()
{
    const char *text = m_archive ? archive_error_string(m_archive) : nullptr;
    m_error = text ? QString::fromLocal8Bit(text)
                   : QCoreApplication::translate("Archive7z", "unknown archive error");
}

void LibarchiveReader::readStoredAttributes()
{
    PositionedReader archive(m_stream.get());
    SevenZipIndex index;
    // Failure is not an error of the archive: m_attributesRead stays false and fillItem() falls
    // back to the library's mode.
    if (!index.read(&archive))
        return;
    m_attributesRead = true;
    m_attributes.reserve(index.entries().size());
    // Entries stay in index order, as fillItem() finds them by counting. The wider signed type
    // keeps -1 apart from every 32-bit attribute value.
    for (const SevenZipEntry &entry : index.entries())
        m_attributes.push_back(entry.hasAttributes ? qint64(entry.attributes) : -1);
}

// Must run exactly once per header, in archive order. A skipped or repeated call would shift
// m_itemsFilled and give later items the attributes of another one.
void LibarchiveReader::fillItem(struct archive_entry *entry, ArchiveItem *item)
{
    *item = ArchiveItem();
    if (m_kind != Kind::SevenZip) {
        // A single compressed stream: one file named after the archive.
        item->path = m_streamItemName;
        return;
    }

    // The wide name is a fallback for when no UTF-8 form can be had; if both are missing, the path
    // stays empty.
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        item->path = QString::fromUtf8(utf8);
    else if (const wchar_t *wide = archive_entry_pathname_w(entry))
        item->path = QString::fromWCharArray(wide);

    const unsigned int type = archive_entry_filetype(entry);
    item->isFolder = type == AE_IFDIR;
    // An entry can carry a link target without the link file type, as hard links do, so the
    // targets are checked too.
    item->isLink = type == AE_IFLNK || archive_entry_symlink(entry) || archive_entry_hardlink(entry);

    // A mode is stored only with the POSIX flag of the attributes. The library makes a mode of
    // Windows attributes too (read-only gives 0444), so it is taken from the header where it can
    // be read; otherwise a mode other than the library's default counts as stored.
    const quint32 mode = quint32(archive_entry_mode(entry));
    const size_t number = m_itemsFilled++;
    if (m_attributesRead) {
        // An item beyond the end of the index is treated like one without attributes.
        const qint64 attributes = number < m_attributes.size() ? m_attributes[number] : -1;
        item->hasPosixMode = attributes >= 0 && (quint32(attributes) & AttributeUnixExtension);
        // The mode sits in the upper 16 bits: an upper half of 0x81A4 is octal 0100644, a regular
        // file with permissions 0644.
        item->posixMode = item->hasPosixMode ? (quint32(attributes) >> 16) : 0;
    } else {
        const quint32 permissions = mode & 07777;
        // A folder with 0755 thus counts as having a stored mode, while 0777 does not; for other
        // items the default is 0666. The mask leaves out the file type but keeps the set-id and
        // sticky bits.
        item->hasPosixMode = item->isFolder ? permissions != 0777 : permissions != 0666;
        item->posixMode = mode & 0xFFFF;
    }

    // Times that are not set keep the values of a fresh ArchiveItem, and their flags tell the two
    // cases apart.
    if (archive_entry_mtime_is_set(entry)) {
        item->hasModificationTime = true;
        item->modificationTime = { qint64(archive_entry_mtime(entry)), qint32(archive_entry_mtime_nsec(entry)) };
    }
    if (archive_entry_atime_is_set(entry)) {
        item->hasAccessTime = true;
        item->accessTime = { qint64(archive_entry_atime(entry)), qint32(archive_entry_atime_nsec(entry)) };
    }
    // libarchive hands a 7z creation time over as the change time.
    if (archive_entry_birthtime_is_set(entry)) {
        item->hasCreationTime = true;
        item->creationTime = { qint64(archive_entry_birthtime(entry)), qint32(archive_entry_birthtime_nsec(entry)) };
    } else if (archive_entry_ctime_is_set(entry)) {
        item->hasCreationTime = true;
        item->creationTime = { qint64(archive_entry_ctime(entry)), qint32(archive_entry_ctime_nsec(entry)) };
    }
}

la_ssize_t LibarchiveReader::readCallback(struct archive *handle, void *self, const void **buffer)
{
    auto *reader = static_cast<LibarchiveReader *>(self);
    quint32 count = 0;
    // May deliver less than a full block. A count of 0 is how libarchive learns of the end of the
    // file.
    if (reader->m_stream->Read(reader->m_buffer.data(), quint32(reader->m_buffer.size()), &count) != ResultOk) {
        archive_set_error(handle, EIO, "%s", "Cannot read the archive file");
        return ARCHIVE_FATAL;
    }
    *buffer = reader->m_buffer.constData();
    return count;
}

la_int64_t LibarchiveReader::seekCallback(struct archive *handle, void *self, la_int64_t offset, int whence)
{
    auto *reader = static_cast<LibarchiveReader *>(self);
    quint32 origin = QIODeviceInStream::SeekSet;
    if (whence == SEEK_CUR)
        origin = QIODeviceInStream::SeekCurrent;
    else if (whence == SEEK_END)
        origin = QIODeviceInStream::SeekEnd;
    // libarchive wants the resulting absolute position back, not the distance moved.
    quint64 position = 0;
    if (reader->m_stream->Seek(offset, origin, &position) != ResultOk) {
        archive_set_error(handle, EIO, "%s", "Cannot seek in the archive file");
        return ARCHIVE_FATAL;
    }
    return qint64(position);
}

la_int64_t LibarchiveReader::skipCallback(struct archive *handle, void *self, la_int64_t request)
{
    Q_UNUSED(handle)
    auto *reader = static_cast<LibarchiveReader *>(self);
    quint64 before = 0;
    quint64 after = 0;
    // Measures the position on both sides of the seek so that the true distance is reported: from
    // 1000 to 1500 gives 500. The last test keeps the unsigned subtraction from wrapping.
    if (request <= 0
        || reader->m_stream->Seek(0, QIODeviceInStream::SeekCurrent, &before) != ResultOk
        || reader->m_stream->Seek(request, QIODeviceInStream::SeekCurrent, &after) != ResultOk
        || after < before)
        return 0; // libarchive then reads past the data instead
    return qint64(after - before);
}

} // namespace Archive7z
