#pragma once

#include "tools/log/logcallbacksink.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <cstdint>

// Sees every line the log library writes. The one capture is made on first use: it becomes
// the log manager's callback sink, turns the console echo and the log file of logger 0 off
// (tests write no log files) and starts the writer thread. It lives until the process ends,
// so the writer thread never calls a destroyed sink.
//
//     LogLineCapture &log = LogLineCapture::instance();
//     log.clear();
//     ... code that logs ...
//     QVERIFY(log.waitForLine("[WSConfig::init] load WSConfig.xml file failed"));
class LogLineCapture : public LogCallbackSink
{
public:
    static LogLineCapture &instance();

    void onLogLine(const std::string &line) override;

    QStringList lines() const; // whole lines as written, CR LF included
    void clear();
    // Runs the calling thread's events until a line containing `text` was written.
    bool waitForLine(const QString &text, int timeoutMs = 5000) const;
    bool hasLine(const QString &text) const;
    // Lines queued to the log so far in this process (written or not): for checking that
    // a step logged nothing, or logged only after something else happened.
    static std::uint64_t queuedCount();

private:
    LogLineCapture();

    mutable QMutex m_mutex;
    QStringList m_lines;
};
