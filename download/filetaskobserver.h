#pragma once

#include "download/observer.h"

#include "download/datahash.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace Payload {

// Statistics of one transfer: bytes done and expected, the speed over the last five seconds
// (sampled every 100 ms on the creating thread's event loop) and a digest of the data.
class FileTaskObserver : public Observer
{
    Q_OBJECT

public:
    explicit FileTaskObserver(QCryptographicHash::Algorithm algorithm);
    ~FileTaskObserver() override;

    int percentDone() const override;
    QString statusText() const override;

    void addSpeedSample(qint64 bytes);
    void countBytes(qint64 bytes);
    void hashData(const char *data, int length);
    QByteArray digest() const;
    void setTotalBytes(qint64 total);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    static constexpr int SampleCount = 50;

    int m_timerId = -1;
    int m_timerInterval = 100;
    qint64 m_bytesTransferred = 0;
    qint64 m_bytesToTransfer = 0;
    qint64 m_samples[SampleCount] = {};
    quint32 m_sampleCount = 0;
    qint64 m_bytesPerSecond = 0;
    qint64 m_currentSample = 0;
    DataHash m_hash;
};

} // namespace Payload
