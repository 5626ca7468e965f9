#include "engine/qdownloadmanager.h"

#include "engine/wsconfig.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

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
    request.setUrl(QUrl(text, QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    manager.get(request);
}

void QDownloadManager::downloadFinished(QNetworkReply *reply)
{
    int flag = 1;
    QString data;
    if (reply->error() == QNetworkReply::NoError) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            if (status.toInt() == 200) {
                QByteArray body = reply->readAll();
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
    reply->deleteLater();
    qDebug().noquote() << QStringLiteral("xml data: ") + data;
    emit resultReady(flag, data);
}
