#pragma once

#include <QIODevice>
#include <QString>
#include <QVector>

#include <memory>
#include <vector>

class QFile;
class QFileDevice;

namespace Archive7z {

// Split volumes read as one random-access stream: the given first volume ("name.001", not
// owned) followed by its siblings "name.002", "name.003", ... as long as they exist.
class VolumeChainDevice : public QIODevice
{
public:
    explicit VolumeChainDevice(QFileDevice *firstVolume);
    ~VolumeChainDevice() override;

    // Whether a file name is the first of a set of split volumes.
    static bool isFirstVolume(const QString &fileName);
    // The name of the whole: the first volume's name without ".001".
    static QString joinedName(const QString &fileName);

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override;
    qint64 size() const override;
    bool seek(qint64 position) override;
    int volumeCount() const;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QFileDevice *m_first;
    std::vector<std::unique_ptr<QFile>> m_others;
    QVector<QIODevice *> m_volumes;
    QVector<qint64> m_starts; // offset of each volume in the whole, then the total size
    qint64 m_position = 0;
};

} // namespace Archive7z
