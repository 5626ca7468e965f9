#pragma once

#include "download/abstracttask.h"

#include <QString>

namespace Payload {

// One extraction run on a pool thread: unpacks the archive below the target folder and reports
// a failure as an UnzipArchiveException through the future.
class UnzipArchiveTask : public AbstractTask<void>
{
    Q_OBJECT

public:
    UnzipArchiveTask(const QString &archivePath, const QString &targetFolder);
    ~UnzipArchiveTask() override;

    void execute(QFutureInterface<void> &futureInterface) override;

private:
    QString m_archivePath;
    QString m_targetFolder;
};

} // namespace Payload
