#pragma once

#include <QObject>
#include <functional>

class QNetworkReply;

namespace Payload {

// The longest wait for a response head. Qt's HTTP reader sets no bound on a head, so a server
// that never ends one would have it grow in memory until the process fails; a head not
// complete in time fails the request instead. The wait counts from the request, so it covers
// the connection, the TLS handshake and the server's own delay before it answers.
class ResponseHeadDeadline
{
public:
    static constexpr int kDefaultMs = 15000;

    static int timeoutMs();
    // For tests: a shorter wait; 0 or less restores the default.
    static void setTimeoutMs(int ms);

    // Arms the deadline for `reply`: when its head is not complete in time, `expired` runs on
    // the reply's thread while the reply still runs (it must end it). Disarmed by the head or
    // by the reply's end.
    static void arm(QNetworkReply *reply, std::function<void()> expired);
};

} // namespace Payload
