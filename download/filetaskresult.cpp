/*
 * Packs the outcome of a transfer into role-keyed data, with the whole item nested inside as a
 * QVariant.
 */
#include "download/filetaskresult.h"

namespace Payload {

FileTaskResult::FileTaskResult(const QString &target, const QByteArray &checksum,
                               const FileTaskItem &item, bool checksumMismatch)
{
    insert(Checksum, checksum);
    insert(TargetFile, target);
    insert(TaskItem, QVariant::fromValue(item));
    insert(ChecksumMismatch, checksumMismatch);
}

} // namespace Payload
