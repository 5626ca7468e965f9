#pragma once

#include <QByteArray>
#include <QtGlobal>

// The pieces of a 7z archive's bytes, for fixtures that craft headers by hand. Needs only
// Qt Core and liblzma, so benchmarks compile it too.
namespace SevenZipBytes {

// The header's variable-length number.
QByteArray number(quint64 value);
QByteArray littleEndian(quint64 value, int count);
quint32 crc(const QByteArray &bytes);
// A 7z archive of the packed data and the header after it, with its start header's checksums.
QByteArray archive(const QByteArray &packed, const QByteArray &header);
// A bit per item, highest first.
QByteArray allBits(quint64 count);
// A plain header listing count empty files named "d<i / 1000>/f<i>", or all named "a" (quick to
// make for millions).
QByteArray emptyFilesHeader(quint64 count, bool sameName = false);

} // namespace SevenZipBytes
