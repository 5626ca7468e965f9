#pragma once

#include <QObject>
#include <QRunnable>
#include <QStringList>

#include <atomic>

// Runs the site's command texts one after another as child processes.
class CommandWorker : public QObject, public QRunnable
{
    Q_OBJECT
public:
    explicit CommandWorker(const QStringList &commands, QObject *parent = nullptr);

    void run() override;
    // Sets the stop flag; a run in progress still runs all its commands.
    void stop() { stopFlag = true; }

signals:
    void commandWorkerFinished(int failed);

private:
    bool doCommad(const QString &command);

    QStringList commands;
    std::atomic<bool> stopFlag{false};
};
