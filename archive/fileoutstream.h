#pragma once

#include "archive/sequentialoutstream.h"
#include "platform/outputfile.h"

#include <QString>

namespace Archive7z {

// Writes an item's data into a file of its own, which it creates (or empties) and closes when
// the last reference goes.
class FileOutStream : public SequentialOutStream
{
public:
    FileOutStream();
    ~FileOutStream() override;

    // Makes the file; false with errorString() set when it cannot be opened for writing.
    bool open(const QString &path);
    QString errorString() const { return m_file.errorString(); }

    Result Write(const void *data, quint32 size, quint32 *processedSize) override;

private:
    platform::OutputFile m_file;
};

} // namespace Archive7z
