#pragma once

#include "tests/support/httpexchange.h"

#include <QHash>
#include <QMutex>

// The routes of a loopback HTTP server and the log of every request it received. Shared
// between the thread that sets routes and reads the log and the thread that serves; every
// member function locks.
//
// A route is chosen by the request path without its query, compared exactly. A path without
// a route gets 404 "Not Found".
class HttpRouteTable
{
public:
    void setRoute(const QByteArray &path, const HttpCannedResponse &response);
    // The first `failures` requests of `path` get `failure`, every later one `response`.
    void setFailingRoute(const QByteArray &path, int failures, const HttpCannedResponse &response,
                         const HttpCannedResponse &failure =
                             HttpCannedResponse::withStatus(503, QByteArray(), "try again"));
    void removeRoute(const QByteArray &path);
    void clearRoutes();

    // Logs the request and returns the answer for it: a Basic challenge when the route asks
    // for credentials the request lacks, then a pending failure, then the route's response.
    HttpCannedResponse answer(const HttpRequestRecord &request);

    QList<HttpRequestRecord> requests() const;
    int requestCount() const;
    void clearRequests();

private:
    struct Route {
        HttpCannedResponse response;
        HttpCannedResponse failure;
        int failuresLeft = 0;
    };

    mutable QMutex m_mutex;
    QHash<QByteArray, Route> m_routes;
    QList<HttpRequestRecord> m_requests;
};
