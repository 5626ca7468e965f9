/*
 * Builds the answers a test server gives and reads the requests it gets. A response is a plain
 * value that the factory functions fill in and header() extends. Its body is either stored bytes
 * or a pattern computed from the offset, and bodyPiece() hides the difference from the sender.
 * Before sending, encodedFor() may turn a response into a gzip copy, depending on the request's
 * Accept-Encoding header.
 */
#include "tests/support/httpexchange.h"

#include <QCryptographicHash>

#include <zlib.h>

HttpCannedResponse HttpCannedResponse::ok(const QByteArray &body, const QByteArray &contentType)
{
    HttpCannedResponse r;
    r.body = body;
    r.header("Content-Type", contentType);
    return r;
}

HttpCannedResponse HttpCannedResponse::withStatus(int status, const QByteArray &reason,
                                                  const QByteArray &body)
{
    HttpCannedResponse r;
    r.status = status;
    r.reason = reason;
    r.body = body;
    return r;
}

HttpCannedResponse HttpCannedResponse::redirect(int status, const QByteArray &location)
{
    HttpCannedResponse r;
    r.status = status;
    r.header("Location", location);
    return r;
}

HttpCannedResponse HttpCannedResponse::generated(qint64 size)
{
    HttpCannedResponse r;
    r.generatedSize = size;
    r.header("Content-Type", "application/octet-stream");
    return r;
}

// The 64 KiB pieces, 5 ms apart, keep the endless header value to about 12.5 MiB a second.
HttpCannedResponse HttpCannedResponse::endless()
{
    HttpCannedResponse r;
    r.endlessHead = true;
    r.trickleBytes = 64 * 1024;
    r.trickleMs = 5;
    return r;
}

// Appends without looking for the name, so adding a header twice sends two lines. The returned
// reference allows chained calls.
HttpCannedResponse &HttpCannedResponse::header(const QByteArray &name, const QByteArray &value)
{
    headers.append(qMakePair(name, value));
    return *this;
}

// A generatedSize of 0 or more takes precedence over `body`. For a stored body, mid() shortens a
// piece that reaches past the end.
QByteArray HttpCannedResponse::bodyPiece(qint64 offset, qint64 length) const
{
    if (generatedSize >= 0)
        return generatedBytes(offset, length);
    return body.mid(int(offset), int(length));
}

QByteArray HttpCannedResponse::reasonPhrase() const
{
    return reason.isEmpty() ? standardReason(status) : reason;
}

// Each byte depends only on its absolute offset, so pieces of any size join into the same body.
// Offset 0 gives 0x00, offset 1 gives 0x9E and offset 2 gives 0x3C, the top byte of the 32-bit
// product. The upper half of the offset is mixed in because the product alone would repeat every 4
// GiB.
QByteArray HttpCannedResponse::generatedBytes(qint64 offset, qint64 length)
{
    QByteArray out(int(length), Qt::Uninitialized);
    char *p = out.data();
    for (qint64 i = 0; i < length; ++i) {
        const quint64 n = quint64(offset + i);
        p[i] = char(((quint32(n) * 2654435761u) >> 24) ^ quint32(n >> 32));
    }
    return out;
}

// Hashes in pieces of 1 MiB so that a large size needs little memory: 2.5 MiB is hashed as 1, 1
// and 0.5 MiB. The result equals the hash of the whole generated body.
QByteArray HttpCannedResponse::generatedSha1(qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const qint64 piece = 1 << 20;
    for (qint64 done = 0; done < size; done += piece)
        hash.addData(generatedBytes(done, qMin(piece, size - done)));
    return hash.result();
}

QByteArray HttpCannedResponse::standardReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

QByteArray HttpRequestRecord::path() const
{
    // Only the first '?' separates: "/a?b=1?c" has the path "/a" and the query "b=1?c".
    const int q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray HttpRequestRecord::query() const
{
    const int q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

// The first header with the name wins. An absent header and one with an empty value both give an
// empty result; hasHeader() tells them apart.
QByteArray HttpRequestRecord::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool HttpRequestRecord::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Works on a copy, so the route's own response stays as it was set and can be encoded anew for the
// next request.
HttpCannedResponse HttpCannedResponse::encodedFor(const HttpRequestRecord &request) const
{
    if (compression == Identity)
        return *this;
    if (compression == GzipWhenAccepted && !request.header("Accept-Encoding").toLower().contains("gzip"))
        return *this;
    HttpCannedResponse r = *this;
    r.body = gzip(bodyPiece(0, bodySize()));
    // With generatedSize still set, bodyPiece() would go on returning the uncompressed pattern.
    // Identity keeps a second call from compressing again.
    r.generatedSize = -1;
    r.compression = Identity;
    r.header("Content-Encoding", "gzip");
    return r;
}

QByteArray HttpCannedResponse::gzip(const QByteArray &data)
{
    z_stream stream {};
    // 16 + window bits: a gzip wrapper instead of zlib's.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    // deflateBound() gives the largest possible output, so a single deflate() call with Z_FINISH
    // can complete the stream; the array is cut to the real length afterwards.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : QByteArray();
}
