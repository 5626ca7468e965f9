/*
 * Runs one archive extraction and reports the outcome through a future. execute() opens the
 * archive, passes it to Archive7z::extractArchive() and stores any failure as an
 * UnzipArchiveException. Each path, cancelled, failed or done, ends with reportFinished(), which
 * waiting code depends on.
 */
#include "archive/unziparchivetask.h"

#include "archive/archive7z.h"
#include "archive/sevenzipexception.h"
#include "archive/unziparchiveexception.h"

#include <QDir>
#include <QFile>

namespace Payload {

UnzipArchiveTask::UnzipArchiveTask(const QString &archivePath, const QString &targetFolder)
    : m_archivePath(archivePath)
    , m_targetFolder(targetFolder)
{
}

UnzipArchiveTask::~UnzipArchiveTask() = default;

void UnzipArchiveTask::execute(QFutureInterface<void> &futureInterface)
{
    futureInterface.reportStarted();
    futureInterface.setExpectedResultCount(1);
    futureInterface.setProgressRange(0, 1);
    // Cancelling is checked only here; a request that comes later is not looked at by this
    // function.
    if (futureInterface.isCanceled()) {
        futureInterface.reportFinished();
        return;
    }

    const QString nativePath = QDir::toNativeSeparators(m_archivePath);
    {
        // The inner block closes the file before the run is reported finished, so whoever waits
        // can then move or delete the archive.
        QFile archive(m_archivePath);
        if (!archive.open(QIODevice::ReadOnly)) {
            futureInterface.reportException(UnzipArchiveException(
                tr("Cannot open file \"%1\" for reading: %2").arg(nativePath, archive.errorString())));
        } else {
            try {
                Archive7z::extractArchive(&archive, m_targetFolder);
            } catch (const Archive7z::SevenZipException &e) {
                futureInterface.reportException(UnzipArchiveException(
                    tr("Error while extracting archive \"%1\": %2").arg(nativePath, e.message())));
            } catch (...) {
                // An exception leaving execute() would skip reportFinished() below.
                futureInterface.reportException(UnzipArchiveException(
                    tr("Unknown exception caught while extracting archive \"%1\".").arg(nativePath)));
            }
        }
    }
    // The owner may delete this task as soon as the run is reported finished: nothing of it is
    // touched after this line.
    futureInterface.reportFinished();
}

} // namespace Payload
