#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class HttpTestServer;

// Answers of servers and proxies that misbehave, each bringing less or other than the whole
// file: a length that is not one number (merged by a proxy, negative, text, two that disagree)
// then the connection cut, an unasked 206, a 300 or 305 without Location, and a redirect to an
// address whose query names "updates.xml" followed by a cut body or a 500 page.
class BrokenAnswers
{
public:
    static QStringList names();

    // Routes `path` on `server` (and, for the redirects, "/mirror" + `path`) so that a GET of it
    // meets the answer `name` for the file `body`; what is sent of the body ends after `cutAt`
    // bytes (0 < cutAt < body size).
    static void serve(HttpTestServer &server, const QByteArray &path, const QByteArray &body, int cutAt,
                      const QString &name);

    // A part of the download failure text that `name` gives for the source `url`.
    static QString failure(const QString &name, const QString &url);
};
