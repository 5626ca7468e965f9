#pragma once

#include "progress/progressqueue.h"
#include "tools/log/logcallbacksink.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QTextEdit>

#include <atomic>

// Carries progress values and status texts from any thread to the views of the progress
// dialog: each call becomes a packet on the progress queue's thread, which hands it back to
// this object's slots on the thread the object lives on (the GUI thread). The bar never moves
// back except through resetProgress. Log lines given to it as a log sink are ignored.
class ProgressManager : public QObject, public LogCallbackSink
{
    Q_OBJECT
public:
    // The process-wide manager, created on first use (call it first on the GUI thread).
    static ProgressManager *instance();

    explicit ProgressManager(QObject *parent = nullptr);
    ~ProgressManager() override;

    // Connects the queue to the slots and starts the queue thread. Call once.
    void start();
    // Stops the queue: waiting packets are dropped, later posts refused.
    void stop();

    // Any thread. False when the queue is stopping.
    bool appendLog(const QString &text);
    bool setProgress(int current, int total);
    int currentProgress() const;

    // GUI thread.
    void resetProgress();
    void setProgressBar(QProgressBar *bar);
    void setStateLabel(QLabel *label);
    void setLogView(QTextEdit *view);

    void onLogLine(const std::string &line) override;

public slots:
    void onUpdateProgress(int current, int total);
    void onUpdateLog(const QString &text);

private:
    QPointer<QTextEdit> m_logView;
    QPointer<QProgressBar> m_progressBar;
    QPointer<QLabel> m_stateLabel;
    ProgressQueue m_progressQueue;
    std::atomic<int> m_lastProgress{0};
};
