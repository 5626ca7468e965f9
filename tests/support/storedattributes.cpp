/*
 * Edits a 7z archive in place: reads it whole, finds the attribute block at the end of the header,
 * passes each value through the callback and renews the two checksums affected. No size changes,
 * so the stored offsets stay valid. The file is written only after all checks have passed.
 */
#include "tests/support/storedattributes.h"

#include <QByteArray>
#include <QFile>

namespace {

quint64 littleEndian(const QByteArray &data, int at, int bytes)
{
    quint64 value = 0;
    // Starts at the highest byte, so the bytes 34 12 give 0x1234.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | quint8(data.at(at + i));
    return value;
}

void putLittleEndian(QByteArray &data, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        data[at + i] = char((value >> (8 * i)) & 0xFF);
}

quint32 crc32(const QByteArray &data, int from, int size)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = from; i < from + size; ++i) {
        crc ^= quint8(data.at(i));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

} // namespace

bool StoredAttributes::rewrite(const QString &archive, const std::function<quint32(int, quint32)> &change)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = file.readAll();
    if (data.size() < 32)
        return false;
    // The offset counts from the end of the 32-byte start header, hence the 32 added below.
    const quint64 offset = littleEndian(data, 12, 8);
    const quint64 size = littleEndian(data, 20, 8);
    if (offset > quint64(data.size()) || size < 4 || 32 + offset + size > quint64(data.size()))
        return false;
    const int header = 32 + int(offset);
    const int end = header + int(size);
    // A compressed header begins with a different id and is turned down here.
    if (data.at(header) != 0x01 || data.at(end - 1) != 0 || data.at(end - 2) != 0)
        return false;

    // 7zz writes the attributes last: their id, their size, "all defined", "not external", one
    // 32-bit value per item, then the two end marks.
    int values = -1;
    int count = 0;
    // The item count is found by trial: each n fixes where the block would have to start, and its
    // leading bytes must match there. For n = 1 the block holds 6 bytes and starts 10 before the
    // end.
    for (int n = 1; 4 * n < int(size); ++n) {
        const int bytes = 2 + 4 * n;
        // n = 31 gives 126, which fits one byte; n = 32 gives 130, stored as 80 82.
        const QByteArray encoded = bytes < 0x80 ? QByteArray(1, char(bytes))
                                                : QByteArray(1, char(0x80 | (bytes >> 8))) + char(bytes & 0xFF);
        const int at = end - 2 - bytes - encoded.size() - 1;
        if (at <= header)
            break;
        if (data.at(at) == 0x15 && data.mid(at + 1, encoded.size()) == encoded
            && data.at(at + 1 + encoded.size()) == 0x01 && data.at(at + 2 + encoded.size()) == 0) {
            values = at + 3 + encoded.size();
            count = n;
            break;
        }
    }
    if (values < 0)
        return false;
    for (int i = 0; i < count; ++i)
        putLittleEndian(data, values + 4 * i, change(i, quint32(littleEndian(data, values + 4 * i, 4))));
    // Must come first, as the checksum on the next line covers bytes 12 to 31 and so includes this
    // one.
    putLittleEndian(data, 28, crc32(data, header, int(size)));
    putLittleEndian(data, 8, crc32(data, 12, 20));
    return file.seek(0) && file.write(data) == data.size();
}
