#pragma once

#include "download/abstracttaskdata.h"
#include "download/filetaskitem.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace Payload {

// The outcome of one transfer: the file written, the SHA-1 of the data (raw bytes), the item as it
// stood when the transfer ended, and whether an expected checksum differed.
class FileTaskResult : public AbstractTaskData
{
public:
    FileTaskResult() = default;
    FileTaskResult(const QString &target, const QByteArray &checksum, const FileTaskItem &item,
                   bool checksumMismatch);
};

} // namespace Payload

Q_DECLARE_METATYPE(Payload::FileTaskResult)
