/*
 * Walks an archive once from front to back and hands its items to a callback. Extract() takes each
 * item from nextItem(), asks the callback for a stream, fills that through copyData() and reports
 * the outcome. GetProperty() knows only the item Extract() reached last, so the callback has to
 * ask for properties while that item is being handled. The first result other than ResultOk ends
 * the walk and goes back to the caller.
 */
#include "download/archivereader.h"

#include "download/extractcallback.h"
#include "download/refptr.h"
#include "download/sequentialoutstream.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <limits>

namespace Archive7z {

namespace {

// Packs the POSIX mode into the upper 16 bits, with a flag that says it is there. A mode of 0444
// lacks the owner's write bit (0200), so the item is also marked read-only.
quint32 attributesOf(const ArchiveItem &item)
{
    quint32 attributes = item.isFolder ? AttributeDirectory : 0;
    if (item.hasPosixMode || item.isLink) {
        quint32 mode = item.hasPosixMode ? item.posixMode : 0777;
        // Keeps the permission bits and sets the file type to symbolic link: a link without a
        // stored mode gets 0120777.
        if (item.isLink)
            mode = (mode & 07777) | 0120000;
        attributes |= AttributeUnixExtension | (mode << 16);
        if (!(mode & 0200))
            attributes |= AttributeReadOnly;
    }
    return attributes;
}

QVariant timeValue(bool stored, const FileTime &time)
{
    // An empty value tells "not stored" apart from a stored time of zero.
    return stored ? QVariant::fromValue(time) : QVariant();
}

// Writes all of the bytes; a stream that takes nothing is a failure.
Result writeAll(SequentialOutStream *out, const char *data, size_t size)
{
    while (size > 0) {
        // Write() counts in 32 bits, so a larger block goes out in several pieces.
        const quint32 chunk = quint32(std::min<size_t>(size, std::numeric_limits<quint32>::max()));
        quint32 processed = 0;
        const Result result = out->Write(data, chunk, &processed);
        if (result != ResultOk)
            return result;
        // Zero would loop forever, and a count above the chunk could wrap size around and move
        // data past its end.
        if (processed == 0 || processed > chunk)
            return ResultFail;
        data += processed;
        size -= processed;
    }
    return ResultOk;
}

} // namespace

ArchiveReader::ArchiveReader() = default;

ArchiveReader::~ArchiveReader() = default;

Result ArchiveReader::Extract(ExtractCallback *callback)
{
    if (!callback)
        return ResultInvalidArgument;
    Result result = callback->SetTotal(bytesTotal());
    if (result != ResultOk)
        return result;

    for (quint32 index = 0;; ++index) {
        ArchiveItem item;
        const Step step = nextItem(&item);
        if (step == Step::End)
            break;
        if (step != Step::Item) {
            setLastError(QCoreApplication::translate("Archive7z", "Cannot read the archive: %1")
                             .arg(errorString()));
            return ResultFail;
        }
        // Set before the callback is called, because GetProperty() answers from these members.
        m_item = item;
        m_index = index;
        m_hasItem = true;

        RefPtr<SequentialOutStream> out;
        SequentialOutStream *handedOut = nullptr;
        result = callback->GetStream(index, &handedOut, ExtractModeExtract);
        // Adopted before the result is checked, so that the early return below does not drop a
        // stream already handed out.
        out.adopt(handedOut);
        if (result != ResultOk)
            return result;
        result = callback->PrepareOperation(ExtractModeExtract);
        if (result != ResultOk)
            return result;

        OperationResult operation = OperationOk;
        // Without a stream no data is read here, and the item is reported as OperationOk.
        const Result copied = out ? copyData(out.get(), &operation) : ResultOk;
        out.reset(); // closes the file before its times and permissions are set
        // Reported even when copying failed, so the callback learns of the bad item; the copy's
        // own error is then returned ahead of the callback's result.
        result = callback->SetOperationResult(operation);
        if (copied != ResultOk)
            return copied;
        if (result != ResultOk)
            return result;

        const quint64 completed = bytesRead();
        result = callback->SetCompleted(&completed);
        if (result != ResultOk)
            return result;
    }
    return ResultOk;
}

Result ArchiveReader::copyData(SequentialOutStream *out, OperationResult *operation)
{
    static const char zeros[4096] = {};
    qint64 position = 0;
    for (;;) {
        const void *data = nullptr;
        size_t size = 0;
        // Starts at the current position, so a block whose offset is left unchanged follows on
        // directly.
        qint64 offset = position;
        const Step step = readBlock(&data, &size, &offset);
        if (step == Step::End)
            return ResultOk;
        if (step != Step::Data) {
            *operation = OperationDataError;
            setLastError(QCoreApplication::translate("Archive7z",
                "Cannot extract \"%1\" from the archive: %2").arg(m_item.path, errorString()));
            return ResultFail;
        }
        // A sequential stream cannot go back over bytes already written.
        if (offset < position) {
            *operation = OperationDataError;
            setLastError(QCoreApplication::translate("Archive7z",
                "Cannot extract \"%1\" from the archive: %2").arg(m_item.path,
                QCoreApplication::translate("Archive7z", "data out of order")));
            return ResultFail;
        }
        // A hole in the data is written as zeros: the stream is sequential.
        while (position < offset) {
            // From position 1000 to offset 10000 the gap is 9000 bytes, written as 4096, 4096 and
            // 808.
            const size_t gap = size_t(std::min<qint64>(offset - position, qint64(sizeof zeros)));
            const Result result = writeAll(out, zeros, gap);
            if (result != ResultOk)
                return result;
            position += qint64(gap);
        }
        const Result result = writeAll(out, static_cast<const char *>(data), size);
        if (result != ResultOk)
            return result;
        position += qint64(size);
    }
}

Result ArchiveReader::GetProperty(quint32 index, quint32 propertyId, QVariant *value) const
{
    if (!value)
        return ResultInvalidArgument;
    *value = QVariant();
    // The walk goes forward only, so properties of earlier or later items cannot be answered.
    if (!m_hasItem || index != m_index)
        return ResultInvalidArgument;
    switch (propertyId) {
    case PropertyPath:
        if (m_item.path.isNull())
            return ResultFail;
        *value = m_item.path;
        break;
    case PropertyIsFolder:
        *value = m_item.isFolder;
        break;
    case PropertyAttributes:
        *value = attributesOf(m_item);
        break;
    case PropertyCreationTime:
        *value = timeValue(m_item.hasCreationTime, m_item.creationTime);
        break;
    case PropertyAccessTime:
        *value = timeValue(m_item.hasAccessTime, m_item.accessTime);
        break;
    case PropertyModificationTime:
        *value = timeValue(m_item.hasModificationTime, m_item.modificationTime);
        break;
    default:
        break; // not stored: an empty value
    }
    return ResultOk;
}

} // namespace Archive7z
