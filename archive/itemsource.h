#pragma once

#include "archive/archiveitem.h"

#include <QString>

namespace Archive7z {

// One sequence of an archive's items and their data, read on one thread: an archive level read
// in order, or one of the parts of a 7z archive decoded side by side.
class ItemSource
{
public:
    virtual ~ItemSource() = default;

    // Moves to the next item and fills it in with its index in the archive: Item, End or Error.
    virtual ReadStep nextItem(quint32 *index, ArchiveItem *item) = 0;
    // The next block of the current item's data at its offset: Data, End or Error.
    virtual ReadStep readBlock(const void **data, size_t *size, qint64 *offset) = 0;
    // Why the last step failed.
    virtual QString errorString() const = 0;
};

} // namespace Archive7z
