#pragma once

#include <QByteArray>
#include <QString>

// Files and bytes for test fixtures.
class TestFiles
{
public:
    // Writes data to path (replacing the file), making missing folders; false when it fails.
    static bool write(const QString &path, const QByteArray &data);
    // Bytes that do not compress, the same for the same seed.
    static QByteArray noise(int size, quint32 seed);
};
