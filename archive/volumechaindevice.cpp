/*
 * Presents files holding consecutive pieces of one stream as a single seekable, read-only device.
 * open() collects the volumes and records in m_starts where each begins; size(), seek() and
 * readData() work from those offsets, so the volumes must keep their sizes while the device is
 * open. The first volume must already be open and must stay alive during use. Reading moves its
 * position, and close() leaves it open.
 */
#include "archive/volumechaindevice.h"

#include <QFile>
#include <QFileDevice>

#include <algorithm>

namespace Archive7z {

namespace {

constexpr int MaximumVolumes = 100000;

} // namespace

VolumeChainDevice::VolumeChainDevice(QFileDevice *firstVolume)
    : m_first(firstVolume)
{
}

VolumeChainDevice::~VolumeChainDevice() = default;

bool VolumeChainDevice::isFirstVolume(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".001"));
}

QString VolumeChainDevice::joinedName(const QString &fileName)
{
    return isFirstVolume(fileName) ? fileName.left(fileName.size() - 4) : fileName;
}

bool VolumeChainDevice::open(OpenMode mode)
{
    // ReadWrite contains the WriteOnly bit, so it is refused too.
    if (!m_first || (mode & WriteOnly) || !m_first->isOpen() || m_first->isSequential())
        return false;
    m_volumes.clear();
    m_others.clear();
    m_starts.clear();

    m_volumes.append(m_first);
    const QString base = joinedName(m_first->fileName());
    for (int number = 2; number <= MaximumVolumes; ++number) {
        // Numbers are padded to three digits and may grow beyond: 2 gives ".002", 1000 gives
        // ".1000". The first missing name ends the chain.
        const QString name = base + QLatin1Char('.') + QString::number(number).rightJustified(3, QLatin1Char('0'));
        if (!QFile::exists(name))
            break;
        std::unique_ptr<QFile> volume(new QFile(name));
        if (!volume->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        m_volumes.append(volume.get());
        m_others.push_back(std::move(volume));
    }
    qint64 offset = 0;
    // Volumes of 100, 100 and 40 bytes give the starts 0, 100, 200 and the total 240.
    for (QIODevice *volume : qAsConst(m_volumes)) {
        m_starts.append(offset);
        offset += volume->size();
    }
    m_starts.append(offset);
    m_position = 0;
    // Unbuffered keeps QIODevice from reading ahead, which would move m_position past the caller's
    // position.
    return QIODevice::open(ReadOnly | Unbuffered);
}

void VolumeChainDevice::close()
{
    QIODevice::close();
    m_others.clear();
    m_volumes.clear();
    m_starts.clear();
    m_position = 0;
}

bool VolumeChainDevice::isSequential() const
{
    return false;
}

qint64 VolumeChainDevice::size() const
{
    return m_starts.isEmpty() ? 0 : m_starts.last();
}

bool VolumeChainDevice::seek(qint64 position)
{
    if (position < 0 || position > size())
        return false;
    if (!QIODevice::seek(position))
        return false;
    m_position = position;
    return true;
}

int VolumeChainDevice::volumeCount() const
{
    return m_volumes.size();
}

qint64 VolumeChainDevice::readData(char *data, qint64 maxSize)
{
    qint64 total = 0;
    while (total < maxSize && m_position < size()) {
        // The last volume whose start is at or before the position.
        const auto next = std::upper_bound(m_starts.cbegin(), m_starts.cend() - 1, m_position);
        // With starts 0, 100, 200 and total 240, position 150 finds 200 as the next start, so
        // index is 1 and inVolume 50. The search leaves out the total, so index names a real
        // volume; of several equal starts the last wins, which passes over empty volumes.
        const int index = int(next - m_starts.cbegin()) - 1;
        QIODevice *volume = m_volumes.at(index);
        const qint64 inVolume = m_position - m_starts.at(index);
        if (!volume->seek(inVolume))
            return total > 0 ? total : -1;
        // Stops at the volume's end; the next round goes on in the following one.
        const qint64 wanted = std::min(maxSize - total, m_starts.at(index + 1) - m_position);
        const qint64 count = volume->read(data + total, wanted);
        // Bytes already read are returned first; -1 is given only when there are none.
        if (count < 0)
            return total > 0 ? total : -1;
        if (count == 0)
            break; // the volume shrank since it was measured
        total += count;
        m_position += count;
    }
    return total;
}

qint64 VolumeChainDevice::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    return -1;
}

} // namespace Archive7z
