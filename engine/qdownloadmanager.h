#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QNetworkReply;

// Sends the site-configuration request and reports the reply body as text.
class QDownloadManager : public QObject
{
    Q_OBJECT
public:
    explicit QDownloadManager(QObject *parent = nullptr);

    // GET "<host>/desktop/vedediz/plugin_config.php?v=..&os=..&lang=..&zone=..", the host
    // being WSConfig's host URL. The answer comes as resultReady.
    void requestSiteConfig(const QString &version, const QString &os, int lang, int zone);

signals:
    // 0 with the body of a 200 answer; 1 with an empty text for anything else.
    void resultReady(int flag, const QString &data = QString());

public slots:
    void downloadFinished(QNetworkReply *reply);

private:
    QNetworkAccessManager manager;
};
