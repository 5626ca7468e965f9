/*
 * Passes an item's data on to a platform::OutputFile, from open() through the Write() calls.
 */
#include "archive/fileoutstream.h"

#include <QCoreApplication>
#include <QDir>

namespace Archive7z {

FileOutStream::FileOutStream() = default;

FileOutStream::~FileOutStream() = default;

bool FileOutStream::open(const QString &path)
{
    return m_file.open(path);
}

Result FileOutStream::Write(const void *data, quint32 size, quint32 *processedSize)
{
    // A failed write reports 0 bytes and a successful one the whole size, so there is no partial
    // count to handle.
    if (processedSize)
        *processedSize = 0;
    if (!m_file.write(static_cast<const char *>(data), size)) {
        setLastError(QCoreApplication::translate("Archive7z", "Writing to file \"%1\" failed: %2")
                         .arg(QDir::toNativeSeparators(m_file.fileName()), m_file.errorString()));
        return ResultFail;
    }
    if (processedSize)
        *processedSize = size;
    return ResultOk;
}

} // namespace Archive7z
