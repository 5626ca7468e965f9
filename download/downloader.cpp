#include "download/downloader.h"

#include "download/authenticationrequiredexception.h"
#include "download/chunkwriter.h"
#include "download/downloadrecord.h"
#include "download/responseheaddeadline.h"
#include "download/taskexception.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkRequest>
#include <QTemporaryFile>

namespace Payload {

namespace {

constexpr int ChunkSize = 32768;
// Read from a reply at once: each read of a reply costs a round trip to the network thread.
constexpr qint64 ReadSize = 4 * ChunkSize;
constexpr int PollInterval = 1000;
constexpr qint64 ReadBufferSize = 1 << 20;
// Redirects followed for one item at most, as browsers do.
constexpr int MaxRedirects = 20;

bool isHttp(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The body length a "Content-Length" value announces: one non-negative decimal number. Several
// headers reach us joined by commas (so do the merged values some proxies send); they count
// when they all agree. -1 for anything else.
qint64 announcedLength(const QByteArray &value)
{
    qint64 length = -1;
    for (const QByteArray &part : value.split(',')) {
        const QByteArray digits = part.trimmed();
        if (digits.isEmpty() || digits.size() > 18)
            return -1;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return -1;
        }
        const qint64 n = digits.toLongLong();
        if (length >= 0 && n != length)
            return -1;
        length = n;
    }
    return length;
}

// The content coding of a response body, or empty for the file's own bytes. Requests ask for
// "identity" only, so Qt hands the body over as it came and keeps the length header.
QByteArray bodyEncoding(const QNetworkReply *reply)
{
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    return encoding == "identity" ? QByteArray() : encoding;
}

} // namespace

Downloader::Downloader()
{
    connect(&m_timer, &QTimer::timeout, this, &Downloader::onTimeout);
    connect(&m_networkManager, &QNetworkAccessManager::finished, this, &Downloader::onFinished);
}

Downloader::~Downloader()
{
    disconnect(&m_networkManager, nullptr, this, nullptr);
    abortTransfers();
}

void Downloader::runDownloads(QFutureInterface<FileTaskResult> &futureInterface,
                              const QList<FileTaskItem> &items, QNetworkProxyFactory *proxyFactory)
{
    m_items = items;
    m_futureInterface = &futureInterface;

    m_futureInterface->reportStarted();
    m_futureInterface->setExpectedResultCount(m_items.size());

    if (proxyFactory)
        m_networkManager.setProxyFactory(proxyFactory);

    connect(&m_networkManager, &QNetworkAccessManager::authenticationRequired, this,
            &Downloader::onAuthenticationRequired);
    connect(&m_networkManager, &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &Downloader::onProxyAuthenticationRequired);

    QTimer::singleShot(0, this, &Downloader::doDownload);
}

void Downloader::doDownload()
{
    m_timer.start(PollInterval);

    for (const FileTaskItem &item : qAsConst(m_items)) {
        if (!requestItem(item))
            break;
    }

    if (m_items.isEmpty() || m_futureInterface->isCanceled())
        finishRun();
}

QNetworkReply *Downloader::requestItem(const FileTaskItem &item, const QString &origin)
{
    const QUrl url(item.source(), QUrl::TolerantMode);
    if (!url.isValid()) {
        reportException(TaskException(
            tr("Invalid source URL \"%1\": %2").arg(url.toString(), url.errorString())));
        return nullptr;
    }

    QNetworkRequest request(url);
    // The file's own bytes: a body that Qt inflated would lose its length header, and with it
    // the proof that it arrived whole.
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply *reply = m_networkManager.get(request);
    // Bounded: the network thread waits while this much is unread, so memory does not grow
    // with the size of the file when writing is slower than the network.
    reply->setReadBufferSize(ReadBufferSize);
    m_downloads[reply] = std::make_unique<DownloadRecord>(item, origin.isEmpty() ? item.source() : origin);
    ResponseHeadDeadline::arm(reply, [this, reply] { onHeadDeadline(reply); });

    connect(reply, &QNetworkReply::readyRead, this, &Downloader::onReadyRead);
    connect(reply, SIGNAL(error(QNetworkReply::NetworkError)), this,
            SLOT(onError(QNetworkReply::NetworkError)));
    connect(reply, &QNetworkReply::downloadProgress, this, &Downloader::onDownloadProgress);
    return reply;
}

bool Downloader::checkCancelled()
{
    if (m_futureInterface->isPaused()) {
        m_futureInterface->setPaused(false);
        reportException(TaskException(tr("Pause and resume not supported by network transfers.")));
    }
    return m_futureInterface->isCanceled();
}

void Downloader::setNewTargetsOnly(bool newOnly)
{
    m_newTargetsOnly = newOnly;
}

bool Downloader::openTarget(DownloadRecord *record)
{
    std::unique_ptr<QFile> file;
    const QString target = record->item.target();
    const bool newOnly = m_newTargetsOnly && !target.isEmpty();
    if (!target.isEmpty()) {
        file.reset(new QFile(target));
    } else {
        auto *temporary = new QTemporaryFile;
        temporary->setAutoRemove(false);
        file.reset(temporary);
    }

    const QFileInfo info(file->fileName());
    if (info.exists() && !info.isFile()) {
        reportException(TaskException(
            tr("Target file \"%1\" already exists but is not a file.").arg(file->fileName())));
        return false;
    }
    if (newOnly && (info.exists() || info.isSymLink())) {
        reportException(TaskException(tr("Target file \"%1\" already exists.").arg(file->fileName())));
        return false;
    }

    // Unbuffered, so that a failing write is seen at once and not lost in a late flush. A new
    // target is created exclusively: whatever appeared at its name meanwhile, a link included,
    // is neither followed nor overwritten.
    const QIODevice::OpenMode mode = newOnly ? QIODevice::NewOnly | QIODevice::Unbuffered
                                             : QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered;
    if (!file->open(mode)) {
        reportException(TaskException(tr("Cannot open file \"%1\" for writing: %2")
                                          .arg(QDir::toNativeSeparators(file->fileName()),
                                               file->errorString())));
        return false;
    }

    record->file = std::move(file);
    return true;
}

bool Downloader::writeChunk(DownloadRecord *record, const char *data, qint64 size)
{
    QFile *file = record->file.get();
    qint64 written = 0;
    while (written < size) {
        const qint64 n = file->write(data + written, size - written);
        if (n <= 0) {
            reportException(TaskException(tr("Writing to file \"%1\" failed: %2")
                                              .arg(QDir::toNativeSeparators(file->fileName()),
                                                   file->errorString())));
            return false;
        }
        written += n;
    }
    record->received += size;

    FileTaskObserver *observer = record->observer.get();
    observer->addSpeedSample(size);
    observer->countBytes(size);
    observer->hashData(data, int(size));
    return true;
}

int Downloader::progressValue() const
{
    qint64 sum = qint64(m_finishedCount) * 100;
    for (const auto &entry : m_downloads)
        sum += entry.second->observer->percentDone();
    return int(sum / m_items.size());
}

void Downloader::onReadyRead()
{
    if (checkCancelled()) {
        finishRun();
        return;
    }

    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    DownloadRecord *record = it->second.get();
    const bool redirected = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid();

    // An error answer's page is reported as the error it is (onError).
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!redirected && status < 400 && !bodyEncoding(reply).isEmpty()) {
        reportEncodedBody(reply, record);
        return;
    }
    if (!record->file && !openTarget(record))
        return;

    if (!record->file->isOpen()) {
        reportException(TaskException(tr("File \"%1\" not open for writing: %2")
                                          .arg(QDir::toNativeSeparators(record->file->fileName()),
                                               record->file->errorString())));
        return;
    }

    // Qt announces the total only after the data (and throttled), so the first chunks and the
    // last one would be counted against no total; an announced length is known from the start.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid())
        record->observer->setTotalBytes(length.toLongLong());

    // The data is read into the writer's ring and written to the file on its thread while
    // this one goes on; each chunk is queued, counted and hashed in the order of the data.
    ChunkWriter &writer = chunkWriter();
    FileTaskObserver *observer = record->observer.get();
    while (reply->bytesAvailable() > 0) {
        if (checkCancelled()) {
            finishRun();
            return;
        }
        if (reportWriteFailure())
            return;

        qint64 room = 0;
        char *buffer = writer.reserve(ReadSize, &room);
        const qint64 read = reply->read(buffer, room);
        if (read <= 0)
            break;
        for (qint64 done = 0; done < read;) {
            if (done > 0 && checkCancelled()) {
                finishRun();
                return;
            }
            const qint64 size = qMin<qint64>(ChunkSize, read - done);
            writer.enqueue(record->file.get(), size);
            record->received += size;
            observer->addSpeedSample(size);
            observer->countBytes(size);
            observer->hashData(buffer + done, int(size));
            done += size;
            if (!redirected)
                reportProgress(record);
        }
    }
    writer.flush();
}

void Downloader::reportProgress(DownloadRecord *record)
{
    // The future keeps only rising values; the text is built only when it can be taken.
    const int value = progressValue();
    if (value > m_futureInterface->progressValue())
        m_futureInterface->setProgressValueAndText(value, record->observer->statusText());
    else
        m_futureInterface->setProgressValueAndText(value, QString());
}

ChunkWriter &Downloader::chunkWriter()
{
    if (!m_writer)
        m_writer = std::make_unique<ChunkWriter>();
    return *m_writer;
}

bool Downloader::reportWriteFailure()
{
    if (!m_writer || !m_writer->failed())
        return false;
    if (!m_writeFailureReported) {
        m_writeFailureReported = true;
        m_futureInterface->reportException(
            TaskException(tr("Writing to file \"%1\" failed: %2")
                              .arg(QDir::toNativeSeparators(m_writer->failedFileName()),
                                   m_writer->failureText())));
    }
    return true;
}

void Downloader::flushWrites()
{
    if (!m_writer)
        return;
    m_writer->drain();
    reportWriteFailure();
}

void Downloader::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    Q_UNUSED(bytesReceived)
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const auto it = m_downloads.find(reply);
    if (it != m_downloads.end())
        it->second->observer->setTotalBytes(bytesTotal);
}

bool Downloader::redirectAllowed(const QUrl &from, const QUrl &to) const
{
    const QString scheme = to.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && from.scheme().toLower() != QLatin1String("https");
}

void Downloader::onFinished(QNetworkReply *reply)
{
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end()) {
        reply->deleteLater();
        return;
    }
    DownloadRecord *record = it->second.get();
    // Everything received for it is on disk before the file is removed, closed or reported;
    // a failed write is reported before the result.
    flushWrites();

    const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (!m_futureInterface->isCanceled() && redirect.isValid()) {
        const QUrl target = reply->url().resolved(redirect.toUrl());
        const QList<QUrl> chain = m_redirects.values(reply);
        if (chain.contains(target)) {
            reportException(
                TaskException(tr("Redirect loop detected for \"%1\".").arg(target.toString())));
            return;
        }
        if (chain.size() >= MaxRedirects) {
            reportException(TaskException(tr("Too many redirects (more than %1) for \"%2\".")
                                              .arg(MaxRedirects)
                                              .arg(record->item.source())));
            return;
        }
        // Only to HTTP(S), and never from HTTPS down to plain HTTP.
        if (!redirectAllowed(reply->url(), target)) {
            reportException(TaskException(tr("Insecure redirect from \"%1\" to \"%2\" refused.")
                                              .arg(reply->url().toString(), target.toString())));
            return;
        }

        if (record->file) {
            record->file->close();
            record->file->remove();
        }
        FileTaskItem item = record->item;
        item.insert(SourceFile, target.toString());
        if (QNetworkReply *next = requestItem(item, record->origin)) {
            for (const QUrl &url : chain)
                m_redirects.insert(next, url);
            m_redirects.insert(next, target);
        }

        // By key: starting the next request may have rehashed the map and so invalidated `it`.
        m_redirects.remove(reply);
        m_downloads.erase(reply);
        reply->deleteLater();
        if (m_downloads.empty() && m_futureInterface->isCanceled())
            finishRun();
        return;
    }

    const bool canceled = m_futureInterface->isCanceled();

    // Data not taken by onReadyRead goes to the file as well, so file and digest agree.
    if (reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->readAll();
        if (!canceled && (record->file || openTarget(record)))
            writeChunk(record, rest.constData(), rest.size());
    }

    // Only the whole file counts: anything else fails the run, and nothing of it is kept. A run
    // stopped for another reason (a failure reported before, the caller) is not judged here.
    const bool judged = !canceled || reply->error() != QNetworkReply::NoError;
    const QString failure = judged ? notTheWholeFile(reply, *record) : QString();
    if (!failure.isEmpty()) {
        if (record->file) {
            record->file->close();
            record->file->remove();
        }
        reportException(TaskException(failure));
        m_redirects.remove(reply);
        m_downloads.erase(reply);
        reply->deleteLater();
        finishRun();
        return;
    }

    const QString fileName = record->file ? record->file->fileName() : QString();
    if (record->file)
        record->file->close();

    const QByteArray expected = record->item.value(Checksum).toByteArray();
    const QByteArray digest = record->observer->digest();
    const bool mismatch = !expected.isEmpty() && expected != digest.toHex();
    m_futureInterface->reportResult(FileTaskResult(fileName, digest, record->item, mismatch));

    m_redirects.remove(reply);
    m_downloads.erase(it);
    reply->deleteLater();
    ++m_finishedCount;

    if (m_downloads.empty() || m_futureInterface->isCanceled())
        finishRun();
}

QString Downloader::notTheWholeFile(QNetworkReply *reply, const DownloadRecord &record) const
{
    const QString source = record.item.source();
    if (reply->error() != QNetworkReply::NoError)
        return networkErrorText(reply, source);
    if (!isHttp(reply->url()))
        return QString();

    // The program never asks for a part, so only a 200 answer is the file: not a 206, nor a
    // 3xx that names no place to go on to.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        return tr("Download of '%1' failed: the server answered %2 %3, not the file.")
            .arg(source)
            .arg(status)
            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    if (!bodyEncoding(reply).isEmpty())
        return encodedBodyText(reply, source);

    // A body that simply ends with the connection cannot be told from one cut short, over TLS
    // too: Qt takes the end of the TCP stream as the end of the body, with or without the close
    // alert. A length Qt cannot read itself makes it read to the end of the stream as well.
    if (reply->hasRawHeader("Content-Length")) {
        const QByteArray value = reply->rawHeader("Content-Length");
        const qint64 length = announcedLength(value);
        if (length < 0) {
            return tr("Download of '%1' failed: the length the server announced, \"%2\", is not one number.")
                .arg(source, QString::fromLatin1(value));
        }
        if (record.received != length) {
            return tr("Download of '%1' failed: %2 of the %3 bytes announced arrived.")
                .arg(source)
                .arg(record.received)
                .arg(length);
        }
        return QString();
    }
    if (!reply->rawHeader("Transfer-Encoding").toLower().contains("chunked")) {
        return tr("Download of '%1' cannot be told complete: the server announced neither a length nor "
                  "a chunked body.")
            .arg(source);
    }
    return QString();
}

void Downloader::onHeadDeadline(QNetworkReply *reply)
{
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    reportException(TaskException(
        tr("Download of '%1' failed: the server sent no complete response head within %2 ms.")
            .arg(it->second->item.source())
            .arg(ResponseHeadDeadline::timeoutMs())));
    // At once: the head the network thread keeps reading grows with every byte.
    finishRun();
}

void Downloader::onError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::ProxyAuthenticationRequiredError
        || error == QNetworkReply::AuthenticationRequiredError) {
        return;
    }

    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        reportException(
            TaskException(tr("Unknown network error while downloading \"%1\".").arg(int(error))));
        return;
    }

    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end()) {
        reportNetworkError(reply, reply->url().toString());
        return;
    }
    // An "Updates.xml" of the item's own address (not one it was sent on to, nor a query that
    // names it) is only noted here; its transfer still fails when it ends.
    const DownloadRecord *record = it->second.get();
    if (QUrl(record->origin).path().contains(QLatin1String("Updates.xml"), Qt::CaseInsensitive)) {
        qDebug().noquote() << QStringLiteral("Network error while downloading '%1': %2.")
                                  .arg(record->item.source(), reply->errorString());
        return;
    }
    reportNetworkError(reply, record->item.source());
}

void Downloader::reportEncodedBody(QNetworkReply *reply, DownloadRecord *record)
{
    reportException(TaskException(encodedBodyText(reply, record->item.source())));
}

QString Downloader::encodedBodyText(QNetworkReply *reply, const QString &source) const
{
    return tr("Download of '%1' refused: the server sent it encoded as \"%2\", although only the file's own "
              "bytes were asked for.")
        .arg(source, QString::fromLatin1(bodyEncoding(reply)));
}

QString Downloader::networkErrorText(QNetworkReply *reply, const QString &source) const
{
    return tr("Network error while downloading '%1': %2.").arg(source, reply->errorString());
}

void Downloader::reportNetworkError(QNetworkReply *reply, const QString &source)
{
    reportException(TaskException(networkErrorText(reply, source)));
}

void Downloader::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (!reply || !authenticator)
        return;
    const auto it = m_downloads.find(reply);
    if (it == m_downloads.end())
        return;
    FileTaskItem &item = it->second->item;

    const QAuthenticator credentials = item.value(Authenticator).value<QAuthenticator>();
    if (!credentials.user().isEmpty()) {
        authenticator->setUser(credentials.user());
        authenticator->setPassword(credentials.password());
        // Used once: a second challenge for this transfer fails.
        item.insert(Authenticator, QVariant());
        return;
    }

    AuthenticationRequiredException exception(
        AuthenticationRequiredException::Server,
        QCoreApplication::translate("AuthenticationRequiredException", "%1 at %2")
            .arg(authenticator->realm(), reply->url().host()));
    item.insert(Authenticator, QVariant::fromValue(*authenticator));
    exception.setTaskItem(item);
    reportException(exception);
}

void Downloader::onProxyAuthenticationRequired(const QNetworkProxy &proxy,
                                               QAuthenticator *authenticator)
{
    Q_UNUSED(authenticator)
    AuthenticationRequiredException exception(
        AuthenticationRequiredException::Proxy,
        QCoreApplication::translate("AuthenticationRequiredException",
                                    "Proxy requires authentication."));
    exception.setProxy(proxy);
    reportException(exception);
}

void Downloader::onTimeout()
{
    reportWriteFailure();
    if (!checkCancelled())
        return;
    {
        // Kept only when no failure was stored before.
        QMutexLocker locker(&m_futureInterface->mutex(0));
        m_futureInterface->exceptionStore().setException(
            TaskException(tr("Network transfers canceled.")));
    }
    finishRun();
}

void Downloader::reportException(const TaskException &exception)
{
    // A write that failed before comes first, as the data came first.
    flushWrites();
    m_futureInterface->reportException(exception);
}

void Downloader::abortTransfers()
{
    // Files are closed below: what was received for them is written first.
    flushWrites();
    // Take the map first: aborting emits signals.
    auto downloads = std::move(m_downloads);
    m_downloads.clear();
    for (auto &entry : downloads) {
        QNetworkReply *reply = entry.first;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_redirects.clear();
    // Destroying the records closes their files; what was written stays on disk.
}

void Downloader::finishRun()
{
    m_timer.stop();
    disconnect(&m_networkManager, nullptr, this, nullptr);
    abortTransfers();
    m_futureInterface->reportFinished();
    emit finished();
}

} // namespace Payload
