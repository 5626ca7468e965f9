#pragma once

#include "download/filetaskitem.h"
#include "download/filetaskobserver.h"

#include <QFile>
#include <memory>

namespace Payload {

// Bookkeeping of one running transfer: the item it was started for, the target file once data
// has arrived, and the statistics with the SHA-1 of the data.
struct DownloadRecord
{
    DownloadRecord(const FileTaskItem &item, const QString &origin)
        : item(item)
        , origin(origin)
        , observer(new FileTaskObserver(QCryptographicHash::Sha1))
    {
    }

    FileTaskItem item;
    QString origin; // the item's own source, before any redirect
    qint64 received = 0; // body bytes taken for the file
    std::unique_ptr<QFile> file;
    std::unique_ptr<FileTaskObserver> observer;
};

} // namespace Payload
