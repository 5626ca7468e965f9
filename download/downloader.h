#pragma once

#include "download/filetaskitem.h"
#include "download/filetaskresult.h"

#include <QFutureInterface>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <unordered_map>

class QAuthenticator;
class QNetworkProxy;
class QNetworkProxyFactory;

namespace Payload {

class ChunkWriter;
struct DownloadRecord;
class TaskException;

// Carries out the transfers of one download run inside the running thread's event loop and
// reports results, progress and failures through the run's future interface.
class Downloader : public QObject
{
    Q_OBJECT

public:
    Downloader();
    ~Downloader() override;

    // Binds the run; the transfers start when the event loop next turns. The manager takes
    // ownership of `proxyFactory` (may be null).
    void runDownloads(QFutureInterface<FileTaskResult> &futureInterface,
                      const QList<FileTaskItem> &items, QNetworkProxyFactory *proxyFactory);

    // With `newOnly`, every named target is created by this run: one that exists already (a
    // file, a link or a folder) fails the run and is left as it is. Call before runDownloads.
    void setNewTargetsOnly(bool newOnly);

signals:
    void finished();

private slots:
    void doDownload();
    void onReadyRead();
    void onFinished(QNetworkReply *reply);
    void onError(QNetworkReply::NetworkError error);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onProxyAuthenticationRequired(const QNetworkProxy &proxy, QAuthenticator *authenticator);
    void onTimeout();

private:
    // `origin`: the source of the item's first request, when this one follows a redirect.
    QNetworkReply *requestItem(const FileTaskItem &item, const QString &origin = QString());
    bool checkCancelled();
    bool openTarget(DownloadRecord *record);
    bool writeChunk(DownloadRecord *record, const char *data, qint64 size);
    int progressValue() const;
    void reportProgress(DownloadRecord *record);
    ChunkWriter &chunkWriter();
    bool reportWriteFailure();
    void flushWrites();
    bool redirectAllowed(const QUrl &from, const QUrl &to) const;
    void reportException(const TaskException &exception);
    void reportNetworkError(QNetworkReply *reply, const QString &source);
    void reportEncodedBody(QNetworkReply *reply, DownloadRecord *record);
    QString networkErrorText(QNetworkReply *reply, const QString &source) const;
    QString encodedBodyText(QNetworkReply *reply, const QString &source) const;
    // Why the ended answer is not the whole file, or empty when it is: a 200 answer (after the
    // redirects followed) whose body end was announced and reached.
    QString notTheWholeFile(QNetworkReply *reply, const DownloadRecord &record) const;
    void onHeadDeadline(QNetworkReply *reply);
    void abortTransfers();
    void finishRun();

    QFutureInterface<FileTaskResult> *m_futureInterface = nullptr;
    QTimer m_timer;
    int m_finishedCount = 0;
    QNetworkAccessManager m_networkManager;
    QList<FileTaskItem> m_items;
    QMultiHash<QNetworkReply *, QUrl> m_redirects;
    std::unordered_map<QNetworkReply *, std::unique_ptr<DownloadRecord>> m_downloads;
    bool m_writeFailureReported = false;
    bool m_newTargetsOnly = false;
    // Last, so that it is gone (its queue written) before the records and their files.
    std::unique_ptr<ChunkWriter> m_writer;
};

} // namespace Payload
