/*
 * Diverts Qt's messages into one list for the whole process. Qt takes a plain function as handler,
 * with no object attached, so the list is global and a mutex guards it.
 */
#include "tests/support/messagecapture.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex g_mutex;
QStringList g_messages;
} // namespace

MessageCapture::MessageCapture()
{
    // Emptied before the handler goes in: leftovers of an earlier capture vanish and no new
    // message is lost.
    clear();
    m_previous = qInstallMessageHandler(&MessageCapture::handle);
}

MessageCapture::~MessageCapture()
{
    qInstallMessageHandler(m_previous);
}

void MessageCapture::handle(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&g_mutex);
    g_messages.append(message);
}

QStringList MessageCapture::messages() const
{
    QMutexLocker lock(&g_mutex);
    return g_messages;
}

bool MessageCapture::contains(const QString &text) const
{
    QMutexLocker lock(&g_mutex);
    for (const QString &m : qAsConst(g_messages)) {
        if (m.contains(text))
            return true;
    }
    return false;
}

void MessageCapture::clear()
{
    QMutexLocker lock(&g_mutex);
    g_messages.clear();
}
