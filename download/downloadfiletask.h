#pragma once

#include "download/abstractfiletask.h"

#include <QAuthenticator>

namespace Payload {

class ProxyFactory;

// Downloads its items on a pool thread; see execute().
class DownloadFileTask : public AbstractFileTask
{
    Q_OBJECT

public:
    explicit DownloadFileTask(const FileTaskItem &item);
    ~DownloadFileTask() override;

    // Credentials for items that carry none of their own.
    void setAuthenticator(const QAuthenticator &authenticator);
    // Takes ownership; each run uses a clone.
    void setProxyFactory(ProxyFactory *factory);
    // Each run creates its targets anew and never writes into anything that exists already
    // (see Downloader::setNewTargetsOnly). Off by default: an existing file is overwritten.
    void setNewTargetsOnly(bool newOnly);

    void execute(QFutureInterface<FileTaskResult> &futureInterface) override;

private:
    QAuthenticator m_authenticator;
    ProxyFactory *m_proxyFactory = nullptr;
    bool m_newTargetsOnly = false;
};

} // namespace Payload
