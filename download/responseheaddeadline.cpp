/*
 * Bounds the wait for a response head with a single-shot timer per reply. The limit is one
 * process-wide atomic, read when a reply is armed, so a later change does not affect timers
 * already running.
 */
#include "download/responseheaddeadline.h"

#include <QAtomicInt>
#include <QNetworkReply>
#include <QTimer>

namespace Payload {

namespace {
QAtomicInt g_timeoutMs(ResponseHeadDeadline::kDefaultMs);
} // namespace

int ResponseHeadDeadline::timeoutMs()
{
    return g_timeoutMs.loadRelaxed();
}

void ResponseHeadDeadline::setTimeoutMs(int ms)
{
    g_timeoutMs.storeRelaxed(ms > 0 ? ms : kDefaultMs);
}

void ResponseHeadDeadline::arm(QNetworkReply *reply, std::function<void()> expired)
{
    // A child of the reply: it goes with it.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, timer, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, expired = std::move(expired)] {
        // A reply that has already ended is left alone, so the callback only acts on a running
        // one.
        if (!reply->isFinished())
            expired();
    });
    timer->start(timeoutMs());
}

} // namespace Payload
