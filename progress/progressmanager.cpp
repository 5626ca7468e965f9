/*
 * Passes progress numbers and status texts through a queue thread to the widgets. appendLog and
 * setProgress push a heap packet, and the queue's signals, connected in start, bring its contents
 * back to onUpdateProgress and onUpdateLog. The widgets are held by QPointer, so one that is unset
 * or already destroyed is skipped.
 */
#include "progress/progressmanager.h"

#include <QDebug>
#include <QFontMetrics>

#include <algorithm>

namespace {
const int StateLabelWidth = 400;
}

ProgressManager *ProgressManager::instance()
{
    static ProgressManager manager;
    return &manager;
}

ProgressManager::ProgressManager(QObject *parent)
    : QObject(parent)
{
}

ProgressManager::~ProgressManager()
{
    stop();
}

void ProgressManager::start()
{
    connect(&m_progressQueue, &ProgressQueue::sendProgressInfo, this, &ProgressManager::onUpdateProgress);
    connect(&m_progressQueue, &ProgressQueue::sendLogData, this, &ProgressManager::onUpdateLog);
    // The sink must be in place before the thread runs, because the queue deletes packets that
    // find none.
    m_progressQueue.queue().setSink(&m_progressQueue);
    m_progressQueue.queue().start();
}

void ProgressManager::stop()
{
    m_progressQueue.queue().stop();
}

bool ProgressManager::appendLog(const QString &text)
{
    auto *packet = new ProgressPacket;
    packet->type = 1;
    packet->text = text;
    if (m_progressQueue.queue().push(packet))
        return true;
    // A refused push leaves the packet with the caller, so it is freed here.
    delete packet;
    return false;
}

bool ProgressManager::setProgress(int current, int total)
{
    // Stored ahead of the push, so currentProgress gives the latest value even while the packet
    // waits or when it is refused.
    m_lastProgress.store(current);
    auto *packet = new ProgressPacket;
    packet->type = 0;
    packet->current = current;
    packet->total = total;
    if (m_progressQueue.queue().push(packet))
        return true;
    delete packet;
    return false;
}

int ProgressManager::currentProgress() const
{
    return m_lastProgress.load();
}

void ProgressManager::resetProgress()
{
    m_lastProgress.store(0);
    if (m_progressBar)
        m_progressBar->setValue(0);
}

void ProgressManager::setProgressBar(QProgressBar *bar)
{
    m_progressBar = bar;
}

void ProgressManager::setStateLabel(QLabel *label)
{
    m_stateLabel = label;
}

void ProgressManager::setLogView(QTextEdit *view)
{
    m_logView = view;
}

void ProgressManager::onLogLine(const std::string &)
{
}

void ProgressManager::onUpdateProgress(int current, int total)
{
    if (total == 0)
        return;
    // With the bar at 40, a value of 30 leaves it at 40.
    if (m_progressBar)
        m_progressBar->setValue(std::max(current, m_progressBar->value()));
}

void ProgressManager::onUpdateLog(const QString &text)
{
    qDebug().noquote().nospace() << "ProgressManager::onUpdateLog => log : " << text;
    if (m_logView)
        m_logView->append(text);
    if (m_stateLabel) {
        const QFontMetrics metrics(m_stateLabel->font());
        // The label gets the text shortened to 400 pixels, while the log view above keeps it
        // whole.
        m_stateLabel->setText(metrics.elidedText(text, Qt::ElideRight, StateLabelWidth));
    }
}
