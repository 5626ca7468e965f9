/*
 * Keeps the figures of one transfer and turns them into a percentage and a status line. Byte
 * counts, speed samples and hashed data come in through separate methods, and none of them updates
 * the others. A repeating timer closes one speed sample per tick and works out the speed from the
 * latest ones, so the speed stays 0 until the event loop delivers ticks.
 */
#include "download/filetaskobserver.h"

#include "download/formatbytesize.h"

#include <QTimerEvent>
#include <algorithm>

namespace Payload {

FileTaskObserver::FileTaskObserver(QCryptographicHash::Algorithm algorithm)
    : m_hash(algorithm)
{
    m_hash.reset();
    m_timerId = startTimer(m_timerInterval);
}

FileTaskObserver::~FileTaskObserver()
{
    if (m_timerId != -1)
        killTimer(m_timerId);
}

int FileTaskObserver::percentDone() const
{
    // An unknown total, or more bytes than announced, gives 0 rather than a figure above 100. For
    // example, 50 of 200 bytes gives 25.
    if (m_bytesToTransfer <= 0 || m_bytesTransferred > m_bytesToTransfer)
        return 0;
    return int(m_bytesTransferred * 100 / m_bytesToTransfer);
}

QString FileTaskObserver::statusText() const
{
    QString text;
    if (m_bytesToTransfer > 0) {
        QString received = formatByteSize(m_bytesTransferred, 2);
        const QString total = formatByteSize(m_bytesToTransfer, 2);
        // The unit with its leading space is dropped from the first figure when both share it:
        // "1.50 MB" and "3.00 MB" become "1.50 of 3.00 MB".
        const QString unit = total.mid(total.indexOf(QLatin1Char(' ')));
        if (received.endsWith(unit))
            received.chop(unit.size());
        text = tr("%1 of %2").arg(received, total);
    } else if (m_bytesTransferred > 0) {
        text = tr("%1 received.").arg(formatByteSize(m_bytesTransferred, 2));
    }

    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += tr("(%1/sec)").arg(formatByteSize(m_bytesPerSecond, 2));

    if (m_bytesToTransfer <= 0 || m_bytesPerSecond <= 0) {
        text += tr(" - unknown time remaining.");
        return text;
    }

    const qint64 time = (m_bytesToTransfer - m_bytesTransferred) / m_bytesPerSecond;
    const qint64 days = time / 86400;
    // Each part is what the larger units leave over: 93784 seconds give 1 day, 26 - 24 = 2 hours,
    // 1563 - 1560 = 3 minutes and 4 seconds.
    const qint64 hours = time / 3600 - days * 24;
    const qint64 minutes = time / 60 - (time / 3600) * 60;
    const qint64 seconds = time - (time / 60) * 60;

    QString daysText;
    QString hoursText;
    QString minutesText;
    QString secondsText;
    if (days > 0)
        daysText = tr("%n day(s), ", nullptr, int(days));
    if (hours > 0)
        hoursText = tr("%n hour(s), ", nullptr, int(hours));
    if (minutes > 0)
        minutesText = tr("%n minute(s)", nullptr, int(minutes));
    // Seconds are shown only when there are no minutes, and as at least 1.
    if (minutesText.isEmpty() && seconds >= 0)
        secondsText = tr("%n second(s)", nullptr, int(std::max<qint64>(seconds, 1)));

    text += tr(" - %1%2%3%4 remaining.").arg(daysText, hoursText, minutesText, secondsText);
    return text;
}

void FileTaskObserver::addSpeedSample(qint64 bytes)
{
    m_currentSample += bytes;
}

void FileTaskObserver::countBytes(qint64 bytes)
{
    m_bytesTransferred += bytes;
}

void FileTaskObserver::hashData(const char *data, int length)
{
    m_hash.addData(data, length);
}

QByteArray FileTaskObserver::digest() const
{
    return m_hash.result();
}

void FileTaskObserver::setTotalBytes(qint64 total)
{
    m_bytesToTransfer = total;
}

void FileTaskObserver::timerEvent(QTimerEvent *event)
{
    Q_UNUSED(event)
    m_samples[m_sampleCount % SampleCount] = m_currentSample;
    // The samples form a ring in which the newest overwrites the oldest. Counting before the mean
    // is taken makes the first tick divide by 1, not 0.
    ++m_sampleCount;
    m_currentSample = 0;

    const quint32 n = std::min<quint32>(m_sampleCount, SampleCount);
    qint64 sum = 0;
    for (quint32 i = 0; i < n; ++i)
        sum += m_samples[i];
    const qint64 mean = sum / qint64(n);
    // The mean is per tick, so it is scaled to a second: 2048 bytes per 100 ms become 20480 bytes
    // per second.
    m_bytesPerSecond = qint64(double(mean) * (1000.0 / m_timerInterval));
}

} // namespace Payload
