/*
 * Binds the interface to its one concrete manager; concurrent first calls still construct it once.
 */
#include "tools/log/ilogbookmanager.h"

#include "tools/log/logbookmanager.h"

namespace vireo {
namespace logbook {

ILogbookManager *ILogbookManager::instance()
{
    static LogbookManager manager;
    return &manager;
}

} // namespace logbook
} // namespace vireo
