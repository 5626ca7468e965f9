/*
 * Builds raw pieces of a 7z archive for tests that compose a header by hand. archive() does not
 * look into the header it gets; it only adds matching sizes and checksums, so even a malformed
 * header carries a correct checksum.
 */
#include "tests/support/sevenzipbytes.h"

#include <QString>

#include <lzma.h>

namespace SevenZipBytes {

QByteArray number(quint64 value)
{
    for (int extra = 0; extra < 8; ++extra) {
        if (value < (1ull << (7 * (extra + 1)))) {
            // 200 does not fit in seven bits, so it becomes 0x80 followed by 0xC8.
            QByteArray bytes(1, char(((0xFF00 >> extra) & 0xFF) | (value >> (8 * extra))));
            for (int i = 0; i < extra; ++i)
                bytes += char(value >> (8 * i));
            return bytes;
        }
    }
    // Reached from 2^56 up: the first byte holds no value bits.
    QByteArray bytes(1, char(0xFF));
    for (int i = 0; i < 8; ++i)
        bytes += char(value >> (8 * i));
    return bytes;
}

QByteArray littleEndian(quint64 value, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += char(value >> (8 * i));
    return bytes;
}

quint32 crc(const QByteArray &bytes)
{
    return lzma_crc32(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()), 0);
}

QByteArray archive(const QByteArray &packed, const QByteArray &header)
{
    const QByteArray start = littleEndian(quint64(packed.size()), 8) + littleEndian(quint64(header.size()), 8)
        + littleEndian(crc(header), 4);
    return QByteArray("7z\xBC\xAF\x27\x1C\x00\x04", 8) + littleEndian(crc(start), 4) + start + packed + header;
}

QByteArray allBits(quint64 count)
{
    QByteArray bits(int((count + 7) / 8), char(0xFF));
    // Clears the unused low bits of the last byte: a count of 10 gives 0xFF 0xC0. A multiple of 8
    // has none to clear.
    if (count % 8)
        bits[bits.size() - 1] = char(0xFF << (8 - count % 8));
    return bits;
}

QByteArray emptyFilesHeader(quint64 count, bool sameName)
{
    QByteArray names(1, '\0');
    for (quint64 i = 0; i < count; ++i) {
        if (sameName) {
            names += QByteArray("a\0\0\0", 4);
            continue;
        }
        // Spreads the names over folders of 1000: item 1234 becomes "d1/f1234".
        const QString name = QString("d%1/f%2").arg(i / 1000).arg(i);
        names += QByteArray(reinterpret_cast<const char *>(name.utf16()), name.size() * 2) + QByteArray(2, '\0');
    }
    // The same bits serve twice: every item lacks data, and every one is a file rather than a
    // folder.
    const QByteArray bits = allBits(count);
    return QByteArray("\x01\x05", 2) + number(count)
        + '\x0E' + number(quint64(bits.size())) + bits
        + '\x0F' + number(quint64(bits.size())) + bits
        + '\x11' + number(quint64(names.size())) + names
        + QByteArray(2, '\0');
}

} // namespace SevenZipBytes
