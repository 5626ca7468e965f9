#include "ui/updatedialog.h"

#include "download/downloadfiletask.h"
#include "download/filetaskitem.h"
#include "download/storedinterfacememberfunctioncall0.h"
#include "download/taskexception.h"
#include "engine/runlock.h"
#include "platform/program.h"
#include "tools/log/logcall.h"
#include "ui/appexit.h"
#include "ui/commondialog.h"
#include "ui/dialogframe.h"
#include "ui_updatedialog.h"

#include <QDir>
#include <QException>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool isHttps(const QString &url)
{
    return QUrl(url).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// A name beside `target` that nothing has: the target's name, a random part and ".part".
QString newPartPath(const QString &target)
{
    QString path;
    do {
        path = QStringLiteral("%1.%2.part").arg(target).arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    } while (QFileInfo::exists(path) || QFileInfo(path).isSymLink());
    return path;
}

} // namespace

UpdateDialog::UpdateDialog(const QString &sourceUrl, const QString &targetPath, QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::UpdateDialog)
    , m_sourceUrl(sourceUrl)
    , m_targetPath(targetPath)
{
    ui->setupUi(this);
    dialogframe::apply(this, ui->widgetTitle);

    connect(&m_watcher, &QFutureWatcherBase::finished, this, &UpdateDialog::onDownloadFinished);
    connect(&m_watcher, &QFutureWatcherBase::progressValueChanged, this, &UpdateDialog::onProgressValueChanged);
    connect(&m_watcher, &QFutureWatcherBase::progressRangeChanged, this, &UpdateDialog::onProgressRangeChanged);
    connect(ui->btn_cancel, &QPushButton::clicked, this, &UpdateDialog::onCancelBtnClicked);
}

UpdateDialog::~UpdateDialog()
{
    // Closed while downloading: ask the run to stop and let it end now. Once the application
    // object is gone no event reaches the run any more, and the exit would wait for it forever.
    if (m_watcher.isRunning()) {
        m_watcher.pause();
        try {
            m_watcher.waitForFinished();
        } catch (const QException &) {
            // The paused run ends with a stored failure, rethrown here; nothing reads it.
        }
    }
    removePartFile();
    delete ui;
}

void UpdateDialog::startDownload()
{
    ui->downloadProgress->setValue(0);
    ui->downloadProgress->setRange(0, 100);

    m_partPath = newPartPath(m_targetPath);
    const Payload::FileTaskItem item(m_sourceUrl, m_partPath);
    // Lives until the process ends; the run must not outlive its task.
    auto *task = new Payload::DownloadFileTask(item);
    task->setNewTargetsOnly(true);
    m_watcher.setFuture(QtConcurrent::run(&Payload::DownloadFileTask::execute, task));
}

void UpdateDialog::onProgressValueChanged(int value)
{
    ui->downloadProgress->setValue(value);
}

void UpdateDialog::onProgressRangeChanged(int, int)
{
    // The run announces 0..items; the bar keeps its percentage range.
}

void UpdateDialog::onDownloadFinished()
{
    // Cancel has ended the program already; its stopped run reports nothing more.
    if (m_cancelled)
        return;

    QString failure = downloadFailure();
    if (failure.isEmpty())
        putInPlace(&failure);
    if (!failure.isEmpty()) {
        removePartFile();
        const QString text = tr("The update could not be downloaded: %1").arg(failure);
        LOGBOOK_ERROR("[UpdateDialog::onDownloadFinished] %s", text.toLocal8Bit().constData());
        tellAndExit(text);
        return;
    }

    // The success text only once the new installer runs; it goes on after this program ends.
    QString reason;
    if (!startInstaller(&reason)) {
        tellAndExit(tr("The update could not be started: %1").arg(reason));
        return;
    }
    tellAndExit(QStringLiteral("Update successfully, click ok button to start new program!"));
}

void UpdateDialog::tellAndExit(const QString &text)
{
    CommonDialog message(tr("Prompt Information"));
    message.setMessage(text, CommonDialog::Prompt);
    message.exec();
    appExit(0);
}

QString UpdateDialog::downloadFailure()
{
    QFuture<Payload::FileTaskResult> future = m_watcher.future();
    // A stored failure cancels the future; reading its results would rethrow it.
    if (future.isCanceled() || future.resultCount() == 0) {
        try {
            future.waitForFinished();
        } catch (const Payload::TaskException &e) {
            return e.message();
        } catch (const QException &) {
        }
        return tr("the download was stopped before it ended.");
    }

    // A downloaded program is started only when it came over a verified TLS connection, also
    // after redirects; one from elsewhere is not kept either.
    const Payload::FileTaskResult result = future.resultAt(0);
    const Payload::FileTaskItem item = result.value(Payload::TaskItem).value<Payload::FileTaskItem>();
    for (const QString &source : {m_sourceUrl, item.source()}) {
        if (!isHttps(source)) {
            return tr("the insecure source \"%1\" was refused; a new program is taken only over HTTPS.")
                .arg(source);
        }
    }
    // Only a file this run wrote is taken; an answer without data writes none.
    if (result.value(Payload::TargetFile).toString() != m_partPath || !QFileInfo(m_partPath).isFile())
        return tr("nothing was written: the answer had no data.");
    return QString();
}

bool UpdateDialog::putInPlace(QString *reason)
{
    const QFileInfo target(m_targetPath);
    if (target.isDir() && !target.isSymLink()) {
        *reason = tr("Target file \"%1\" already exists but is not a file.").arg(m_targetPath);
        return false;
    }
    // A download carries no execute permission on this platform.
    QFile::setPermissions(m_partPath, QFile::permissions(m_partPath) | QFileDevice::ExeOwner);
    // rename() replaces whatever has the target's name, a link included, and follows nothing.
    if (std::rename(QFile::encodeName(m_partPath).constData(), QFile::encodeName(m_targetPath).constData()) != 0) {
        *reason = tr("the new installer cannot be put in place at \"%1\": %2")
                      .arg(QDir::toNativeSeparators(m_targetPath), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_placed = true;
    return true;
}

void UpdateDialog::removePartFile()
{
    if (m_placed || m_partPath.isEmpty())
        return;
    const QFileInfo part(m_partPath);
    if (part.isFile() || part.isSymLink())
        QFile::remove(m_partPath);
}

bool UpdateDialog::startInstaller(QString *reason)
{
    // Detached: the new installer keeps running after this process ends, on none of its streams.
    // It takes the run lock for itself, so this run lets it go first.
    RunLock::release();
    if (platform::startDetachedProgram(m_targetPath, QStringList(), reason))
        return true;
    LOGBOOK_ERROR("[UpdateDialog::startInstaller] %s could not be started: %s", m_targetPath.toLocal8Bit().constData(),
                  reason->toLocal8Bit().constData());
    return false;
}

void UpdateDialog::onCancelBtnClicked()
{
    cancel();
}

void UpdateDialog::cancel()
{
    m_cancelled = true;
    // The run stops at its next chunk of data or poll; what it wrote goes before the program.
    m_watcher.pause();
    try {
        m_watcher.waitForFinished();
    } catch (const QException &) {
        // The paused run ends with a stored failure; nothing reads it.
    }
    removePartFile();
    appExit(0);
}
