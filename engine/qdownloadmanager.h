#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QNetworkReply;

// Sends the site-configuration request and reports the reply body as text.
class QDownloadManager : public QObject
{
    Q_OBJECT
public:
    // The largest site configuration taken: a real one is a few kilobytes to a few hundred. A
    // reply that announces or brings more is refused as soon as that shows, so that no more
    // than this is ever held.
    static const qint64 kMaxReplyBytes = 4 * 1024 * 1024;

    explicit QDownloadManager(QObject *parent = nullptr);

    // GET "<host>/desktop/vedediz/plugin_config.php?v=..&os=..&lang=..&zone=..", the host
    // being WSConfig's host URL. The answer comes as resultReady.
    void requestSiteConfig(const QString &version, const QString &os, int lang, int zone);

signals:
    // 0 with the body of a 200 answer; 1 with an empty text for anything else, a body above
    // kMaxReplyBytes included.
    void resultReady(int flag, const QString &data = QString());

public slots:
    void downloadFinished(QNetworkReply *reply);

private:
    void checkLength(QNetworkReply *reply);
    void readReply(QNetworkReply *reply);
    void refuse(QNetworkReply *reply, const char *reason);

    QNetworkAccessManager manager;
    QByteArray body;
    bool refused = false;
};
