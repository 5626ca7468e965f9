#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

namespace Payload {

// Unpacks one archive into an existing folder on a pool thread and reports the outcome with
// exactly one taskFinished per start: 0 unpacked completely, 1 not.
class ExtractFiles : public QObject
{
    Q_OBJECT

public:
    // The first construction in the process registers the archive handlers; if that throws,
    // the exception leaves the constructor and the next construction tries again.
    ExtractFiles(const QString &archivePath, const QString &targetFolder, QObject *parent = nullptr);
    ~ExtractFiles() override;

    void start();
    // A run cannot be interrupted: it goes on to its end and still reports.
    void stop();

signals:
    void taskFinished(int result);

private slots:
    void unzipTaskFinished();
    void progressChanged(int value);

private:
    void finishLater(int result);
    void deleteTaskOf(QFutureWatcher<void> *watcher);

    QString m_archivePath;
    QString m_targetFolder;
    QFutureWatcher<void> *m_watcher = nullptr;
};

} // namespace Payload
