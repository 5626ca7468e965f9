/*
 * Sets up faulty HTTP answers by name and predicts the error text each should lead to. A test
 * takes a name from names(), passes it to serve() to route the answer, and looks for the text from
 * failure() in the downloader's message. The names are matched by whole text, prefix, suffix or
 * content, so a new or changed name has to fit the conditions in both serve() and failure().
 */
#include "tests/support/brokenanswers.h"

#include "tests/support/httptestserver.h"

#include <QRegularExpression>

namespace {

HttpCannedResponse lengthThenCut(const QByteArray &body, int cutAt, const QList<QByteArray> &lengths)
{
    HttpCannedResponse r = HttpCannedResponse::ok(body);
    for (const QByteArray &length : lengths)
        r.header("Content-Length", length);
    // The response is built with the whole body and only its sending is cut, so the connection
    // ends early whatever length was announced.
    r.cutAfter = cutAt;
    return r;
}

HttpCannedResponse partWithStatus(int status, const QByteArray &body, int cutAt)
{
    // Here the body itself is shortened and no cut is set, so the answer ends normally and the
    // status is what gives it away.
    HttpCannedResponse r = HttpCannedResponse::withStatus(status, QByteArray(), body.left(cutAt));
    r.header("Content-Type", "application/octet-stream");
    return r;
}

} // namespace

QStringList BrokenAnswers::names()
{
    return {QStringLiteral("merged length, cut"),
            QStringLiteral("length -1, cut"),
            QStringLiteral("length as text, cut"),
            QStringLiteral("two lengths that disagree, cut"),
            QStringLiteral("unasked 206"),
            QStringLiteral("300 without Location"),
            QStringLiteral("305 without Location"),
            QStringLiteral("redirect to updates.xml query, cut"),
            QStringLiteral("redirect to updates.xml query, 500")};
}

void BrokenAnswers::serve(HttpTestServer &server, const QByteArray &path, const QByteArray &body, int cutAt,
                          const QString &name)
{
    const QByteArray size = QByteArray::number(body.size());
    HttpCannedResponse r;
    if (name == QLatin1String("merged length, cut")) {
        // For a body of 1000 bytes the header reads "1000, 1000", as when a proxy joins two equal
        // headers into one.
        r = lengthThenCut(body, cutAt, {size + ", " + size});
    } else if (name == QLatin1String("length -1, cut")) {
        r = lengthThenCut(body, cutAt, {"-1"});
    } else if (name == QLatin1String("length as text, cut")) {
        r = lengthThenCut(body, cutAt, {"lots"});
    } else if (name == QLatin1String("two lengths that disagree, cut")) {
        // Qt takes the first and ends the body there.
        r = lengthThenCut(body, cutAt, {QByteArray::number(cutAt), size});
    } else if (name == QLatin1String("unasked 206")) {
        r = partWithStatus(206, body, cutAt);
        // The last position in Content-Range is inclusive: cutAt 100 of 1000 bytes gives "bytes
        // 0-99/1000".
        r.header("Content-Range", "bytes 0-" + QByteArray::number(cutAt - 1) + '/' + size);
    } else if (name == QLatin1String("300 without Location")) {
        r = partWithStatus(300, body, cutAt);
    } else if (name == QLatin1String("305 without Location")) {
        r = partWithStatus(305, body, cutAt);
    } else if (name.startsWith(QLatin1String("redirect to updates.xml query"))) {
        // For the path "/a.7z" the client is sent to "/mirror/a.7z?list=updates.xml", while the
        // route for the mirror is registered without the query.
        const QByteArray mirror = "/mirror" + path;
        r = HttpCannedResponse::redirect(302, mirror + "?list=updates.xml");
        if (name.endsWith(QLatin1String("500"))) {
            server.setRoute(mirror, HttpCannedResponse::withStatus(500, QByteArray(), "<html>busy</html>"));
        } else {
            HttpCannedResponse cut = HttpCannedResponse::ok(body);
            cut.cutAfter = cutAt;
            server.setRoute(mirror, cut);
        }
    }
    server.setRoute(path, r);
}

QString BrokenAnswers::failure(const QString &name, const QString &url)
{
    if (name.startsWith(QLatin1String("redirect to updates.xml query"))) {
        // Skips the "//" after the scheme and finds the slash that ends the host, so that
        // "/mirror" can be inserted between the host and the path.
        const int slash = url.indexOf(QLatin1Char('/'), url.indexOf(QLatin1String("//")) + 2);
        return QStringLiteral("Network error while downloading '%1/mirror%2?list=updates.xml': ")
            .arg(url.left(slash), url.mid(slash));
    }
    // Must come before the test for "length", which this name contains as well.
    if (name.startsWith(QLatin1String("merged length")))
        return QStringLiteral("Download of '%1' failed: ").arg(url);
    if (name.contains(QLatin1String("length")))
        return QStringLiteral("Download of '%1' failed: the length the server announced, ").arg(url);
    // The status is the only run of three digits in the remaining names: "unasked 206" gives
    // "206".
    const QString status = QRegularExpression(QStringLiteral("\\d{3}")).match(name).captured();
    return QStringLiteral("Download of '%1' failed: the server answered %2 ").arg(url, status);
}
