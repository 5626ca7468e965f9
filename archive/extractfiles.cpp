/*
 * Runs an UnzipArchiveTask through QtConcurrent and turns its end into a taskFinished signal.
 * start() checks the target folder, hangs the task on a future watcher as a property and starts
 * the run; the watcher's finished signal leads to unzipTaskFinished(), which tells success from
 * failure by whether waiting rethrows. After a success the task and the watcher go, and the next
 * start() makes a new pair. After a failure both stay until the next start() or the destructor.
 */
#include "archive/extractfiles.h"

#include "archive/archive7z.h"
#include "download/storedinterfacememberfunctioncall0.h"
#include "archive/unziparchiveexception.h"
#include "archive/unziparchivetask.h"

#include <QDir>
#include <QMetaObject>
#include <QVariant>

#include <mutex>

namespace Payload {

namespace {

std::once_flag codecsRegistered;

} // namespace

ExtractFiles::ExtractFiles(const QString &archivePath, const QString &targetFolder, QObject *parent)
    : QObject(parent)
    , m_archivePath(archivePath)
    , m_targetFolder(targetFolder)
{
    std::call_once(codecsRegistered, &Archive7z::registerCodecs);
}

ExtractFiles::~ExtractFiles()
{
    if (!m_watcher)
        return;
    // The pool thread may still use the task: let the run end before it goes.
    m_watcher->disconnect(this);
    QFuture<void> future = m_watcher->future();
    try {
        // This rethrows what the task threw; nobody waits for the outcome here, and an exception
        // leaving a destructor would end the process.
        future.waitForFinished();
    } catch (...) {
    }
    deleteTaskOf(m_watcher);
    delete m_watcher;
}

void ExtractFiles::start()
{
    const QDir target(m_targetFolder);
    if (!target.exists()) {
        qDebug("%s", "Cannot create unique temporary directory.");
        finishLater(1);
        return;
    }
    if (m_watcher && m_watcher->isRunning()) {
        // One run at a time: the earlier run still reports for itself.
        finishLater(1);
        return;
    }

    auto *task = new UnzipArchiveTask(m_archivePath, target.path());
    if (!m_watcher) {
        m_watcher = new QFutureWatcher<void>;
        connect(m_watcher, &QFutureWatcher<void>::finished, this, &ExtractFiles::unzipTaskFinished);
        connect(m_watcher, &QFutureWatcher<void>::progressValueChanged, this, &ExtractFiles::progressChanged);
    } else {
        deleteTaskOf(m_watcher); // the failed run's task
    }
    m_watcher->setProperty("task", QVariant::fromValue(static_cast<QObject *>(task)));
    m_watcher->setFuture(QtConcurrent::run(&UnzipArchiveTask::execute, task));
}

void ExtractFiles::stop()
{
}

void ExtractFiles::unzipTaskFinished()
{
    auto *watcher = dynamic_cast<QFutureWatcher<void> *>(sender());
    if (!watcher)
        return;
    try {
        // The run is already over, so this does not block; it brings the task's exception into
        // this thread.
        watcher->waitForFinished();
    } catch (const UnzipArchiveException &e) {
        qDebug("%s", qPrintable(QStringLiteral("error msg is ") + e.message()));
        emit taskFinished(1);
        return;
    } catch (...) {
        emit taskFinished(1);
        return;
    }

    deleteTaskOf(watcher);
    if (watcher == m_watcher)
        m_watcher = nullptr;
    watcher->deleteLater(); // it is still delivering this signal
    emit taskFinished(0);
}

void ExtractFiles::progressChanged(int value)
{
    Q_UNUSED(value)
}

void ExtractFiles::finishLater(int result)
{
    // Queued, so that the signal comes after start() has returned; with this object as context,
    // the call is dropped if the object goes first.
    QMetaObject::invokeMethod(this, [this, result] { emit taskFinished(result); }, Qt::QueuedConnection);
}

void ExtractFiles::deleteTaskOf(QFutureWatcher<void> *watcher)
{
    QObject *task = watcher->property("task").value<QObject *>();
    watcher->setProperty("task", QVariant());
    delete task;
}

} // namespace Payload
