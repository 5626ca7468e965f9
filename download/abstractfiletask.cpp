/*
 * Holds the items of a file task behind a read-write lock.
 */
#include "download/abstractfiletask.h"

#include "download/filetaskmetatypes.h"

namespace Payload {

AbstractFileTask::AbstractFileTask(const FileTaskItem &item)
{
    registerFileTaskMetaTypes();
    {
        QWriteLocker locker(&m_lock);
        m_items.clear();
    }
    QWriteLocker locker(&m_lock);
    m_items.append(item);
}

QList<FileTaskItem> AbstractFileTask::taskItems() const
{
    QReadLocker locker(&m_lock);
    // The copy is made under the lock, so the caller can use it afterwards without locking.
    return m_items;
}

} // namespace Payload
