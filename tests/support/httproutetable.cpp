/*
 * Maps request paths to answers and logs the requests, with one mutex over both. Tests set routes
 * and read the log from their thread while the serving thread calls answer(), which gets back a
 * response by value and so needs no lock while sending it.
 */
#include "tests/support/httproutetable.h"

#include <QMutexLocker>

void HttpRouteTable::setRoute(const QByteArray &path, const HttpCannedResponse &response)
{
    // With no failures to give, answer() goes straight to the response.
    setFailingRoute(path, 0, response);
}

void HttpRouteTable::setFailingRoute(const QByteArray &path, int failures,
                                     const HttpCannedResponse &response,
                                     const HttpCannedResponse &failure)
{
    QMutexLocker lock(&m_mutex);
    Route route;
    route.response = response;
    route.failure = failure;
    route.failuresLeft = failures;
    // Setting a path again replaces the whole route, including what was left of its failure count.
    m_routes.insert(path, route);
}

void HttpRouteTable::removeRoute(const QByteArray &path)
{
    QMutexLocker lock(&m_mutex);
    m_routes.remove(path);
}

void HttpRouteTable::clearRoutes()
{
    QMutexLocker lock(&m_mutex);
    m_routes.clear();
}

HttpCannedResponse HttpRouteTable::answer(const HttpRequestRecord &request)
{
    QMutexLocker lock(&m_mutex);
    // Logged before any decision, so requests answered with 404 or 401 are counted too.
    m_requests.append(request);

    auto it = m_routes.find(request.path());
    if (it == m_routes.end())
        return HttpCannedResponse::withStatus(404, QByteArray(), "not found");

    Route &route = it.value();
    if (!route.response.user.isEmpty()) {
        // User "u" with password "p" must arrive exactly as "Basic dTpw".
        const QByteArray expected =
            "Basic " + (route.response.user + ':' + route.response.password).toBase64();
        if (request.header("Authorization") != expected) {
            HttpCannedResponse challenge =
                HttpCannedResponse::withStatus(401, QByteArray(), "authentication required");
            challenge.header("WWW-Authenticate", "Basic realm=\"" + route.response.realm + '"');
            return challenge;
        }
    }
    if (route.failuresLeft > 0) {
        // Only requests past the credentials check get here, so a 401 does not use up a failure.
        // With 2 failures, requests one and two get `failure` and the third gets `response`.
        --route.failuresLeft;
        return route.failure.encodedFor(request);
    }
    return route.response.encodedFor(request);
}

QList<HttpRequestRecord> HttpRouteTable::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

int HttpRouteTable::requestCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests.size();
}

void HttpRouteTable::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}
