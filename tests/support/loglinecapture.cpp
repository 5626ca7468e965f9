/*
 * Gathers the log library's lines in a list that tests search from their own thread. onLogLine()
 * appends and the readers look, all under m_mutex. The list grows until clear() is called.
 */
#include "tests/support/loglinecapture.h"

#include "tools/log/ilogbookmanager.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThread>

using vireo::logbook::ILogbookManager;

LogLineCapture &LogLineCapture::instance()
{
    static LogLineCapture *capture = new LogLineCapture; // never destroyed, see the header
    return *capture;
}

LogLineCapture::LogLineCapture()
{
    ILogbookManager *manager = ILogbookManager::instance();
    manager->setConsoleEcho(0, false);
    manager->setFileOutput(0, false);
    // Set before the writer starts, so its first line already finds the sink.
    manager->setLogCallbackSink(this);
    manager->startWriter();
}

void LogLineCapture::onLogLine(const std::string &line)
{
    QMutexLocker lock(&m_mutex);
    m_lines.append(QString::fromLocal8Bit(line.data(), int(line.size())));
}

QStringList LogLineCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

void LogLineCapture::clear()
{
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

bool LogLineCapture::hasLine(const QString &text) const
{
    QMutexLocker lock(&m_mutex);
    for (const QString &line : m_lines) {
        if (line.contains(text))
            return true;
    }
    return false;
}

// Lines captured earlier match too, so call clear() first when only new ones count. hasLine()
// takes the lock anew for each look, which lets the writer append in between.
bool LogLineCapture::waitForLine(const QString &text, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    // Looking comes before the deadline check, so a line already there is found even with a
    // timeout of 0.
    while (!hasLine(text)) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

std::uint64_t LogLineCapture::queuedCount()
{
    return ILogbookManager::instance()->linesQueuedCount();
}
