#include "engine/qdownloadmanager.h"

#include "download/responseheaddeadline.h"
#include "engine/wsconfig.h"
#include "tools/log/logcall.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

namespace {

// What the reply may hold unread: the transfer waits while this much is waiting for us.
const qint64 kReadBufferBytes = 64 * 1024;

} // namespace

const qint64 QDownloadManager::kMaxReplyBytes;

QDownloadManager::QDownloadManager(QObject *parent) : QObject(parent)
{
    connect(&manager, &QNetworkAccessManager::finished, this, &QDownloadManager::downloadFinished);
}

void QDownloadManager::requestSiteConfig(const QString &version, const QString &os, int lang,
                                         int zone)
{
    // All markers are filled in one pass, so a '%' in one value never takes in the next.
    const QString text = QStringLiteral("%1/%2plugin_config.php?v=%3&os=%4&lang=%5&zone=%6")
                             .arg(WSConfig::instance()->getHostUrl(),
                                  QStringLiteral("desktop/vedediz/"), version, os,
                                  QString::number(lang), QString::number(zone));

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/xml"));
    // The body is asked for as it is: one that the network layer inflated itself could grow far
    // beyond the limit below before a single byte of it is counted.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setUrl(QUrl(text, QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    body.clear();
    refused = false;
    QNetworkReply *reply = manager.get(request);
    // The body is taken piece by piece as it comes and counted, so that an oversized reply is
    // stopped early, whether it gives its length or not.
    reply->setReadBufferSize(kReadBufferBytes);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { checkLength(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { readReply(reply); });
    Payload::ResponseHeadDeadline::arm(reply, [this, reply] {
        refused = true;
        LOGBOOK_ERROR("[QDownloadManager::requestSiteConfig] site configuration refused: no complete response head "
                      "within %d ms",
                      Payload::ResponseHeadDeadline::timeoutMs());
        reply->abort();
    });
}

void QDownloadManager::checkLength(QNetworkReply *reply)
{
    if (refused)
        return;
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && length > kMaxReplyBytes)
        refuse(reply, "announces");
}

void QDownloadManager::readReply(QNetworkReply *reply)
{
    if (refused)
        return;
    const QByteArray piece = reply->read(kMaxReplyBytes + 1 - body.size());
    body += piece;
    if (body.size() > kMaxReplyBytes)
        refuse(reply, "brings");
}

void QDownloadManager::refuse(QNetworkReply *reply, const char *reason)
{
    refused = true;
    body.clear();
    body.squeeze();
    LOGBOOK_ERROR("[QDownloadManager::readReply] site configuration refused: the reply %s more than the limit of "
                  "%lld bytes",
                  reason, static_cast<long long>(kMaxReplyBytes));
    // Ends the transfer; finished follows and reports the failure.
    if (!reply->isFinished())
        reply->abort();
}

void QDownloadManager::downloadFinished(QNetworkReply *reply)
{
    int flag = 1;
    QString data;
    if (!refused)
        readReply(reply);
    if (!refused && reply->error() == QNetworkReply::NoError) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            if (status.toInt() == 200) {
                const int nul = body.indexOf('\0');
                if (nul >= 0)
                    body.truncate(nul);
                flag = 0;
                data = QString::fromUtf8(body);
            } else {
                qDebug().noquote()
                    << reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            }
        }
    }
    body.clear();
    body.squeeze();
    reply->deleteLater();
    qDebug().noquote() << QStringLiteral("xml data: ") + data;
    emit resultReady(flag, data);
}
