#pragma once

#include "download/abstracttask.h"
#include "download/filetaskitem.h"
#include "download/filetaskresult.h"

#include <QList>
#include <QObject>
#include <QReadWriteLock>

namespace Payload {

// A file task over a list of items, readable from the pool thread while another thread holds it.
class AbstractFileTask : public AbstractTask<FileTaskResult>
{
    Q_OBJECT

public:
    explicit AbstractFileTask(const FileTaskItem &item);

    QList<FileTaskItem> taskItems() const;

private:
    QList<FileTaskItem> m_items;
    mutable QReadWriteLock m_lock;
};

} // namespace Payload
