#pragma once

#include "archive/archiveitem.h"

#include <QtGlobal>

#include <functional>
#include <vector>

namespace Archive7z {

// Items whose outcome depends on the order they are written in: items that land on the same
// path, and a file (or link) item whose path another item needs as a folder. Items that clash,
// directly or through others, form a group that must be written in archive order.
class ItemClashes
{
public:
    static constexpr quint32 NoGroup = 0xFFFFFFFFu;

    // For every item the group it belongs to (the index of one of its items), or NoGroup when
    // it clashes with no other item.
    static std::vector<quint32> groups(const std::vector<ArchiveItem> &items);
    static std::vector<quint32> groups(quint32 count, const std::function<ArchiveItem(quint32)> &itemAt);
};

} // namespace Archive7z
