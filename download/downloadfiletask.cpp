/*
 * Runs a download synchronously on the calling thread: execute() sets up a Downloader and spins a
 * local event loop until that object signals finished(). The setters only store values that
 * execute() reads when it starts.
 */
#include "download/downloadfiletask.h"

#include "download/downloader.h"
#include "download/proxyfactory.h"

#include <QEventLoop>

namespace Payload {

DownloadFileTask::DownloadFileTask(const FileTaskItem &item)
    : AbstractFileTask(item)
{
}

DownloadFileTask::~DownloadFileTask()
{
    delete m_proxyFactory;
}

void DownloadFileTask::setAuthenticator(const QAuthenticator &authenticator)
{
    m_authenticator = authenticator;
}

void DownloadFileTask::setProxyFactory(ProxyFactory *factory)
{
    // Passing the factory already held must not delete it, or the member would be left pointing at
    // freed memory.
    if (factory == m_proxyFactory)
        return;
    delete m_proxyFactory;
    m_proxyFactory = factory;
}

void DownloadFileTask::setNewTargetsOnly(bool newOnly)
{
    m_newTargetsOnly = newOnly;
}

void DownloadFileTask::execute(QFutureInterface<FileTaskResult> &futureInterface)
{
    QEventLoop loop;
    Downloader downloader;
    connect(&downloader, &Downloader::finished, &loop, &QEventLoop::quit);

    QList<FileTaskItem> items = taskItems();
    if (!m_authenticator.isNull()) {
        for (FileTaskItem &item : items) {
            // An item's own credentials win over the task's. The list is a local copy, so the
            // task's stored items stay unchanged.
            if (item.value(Authenticator).value<QAuthenticator>().isNull())
                item.insert(Authenticator, QVariant::fromValue(m_authenticator));
        }
    }

    QNetworkProxyFactory *proxyFactory = m_proxyFactory ? m_proxyFactory->clone() : nullptr;
    downloader.setNewTargetsOnly(m_newTargetsOnly);
    downloader.runDownloads(futureInterface, items, proxyFactory);
    loop.exec();
}

} // namespace Payload
