#pragma once

#include <QByteArray>

#include <chrono>
#include <vector>

// Attacks on the command web server by clients on loopback, each bounded in count and time.
// They block and need no event loop, so they can run on a thread of their own.

// Connects, sends the request, waits for the reply's status line for at most resetAfter and
// resets the connection. The reply's status, 0 when none came in time, -1 when the request did not go.
int sendAndReset(quint16 port, const QByteArray &request, std::chrono::milliseconds resetAfter,
                 int connectTimeoutMs = 5000);

// sendAndReset again and again until count requests went or the time is up. The number sent.
int resetFlood(quint16 port, const QByteArray &request, std::chrono::milliseconds resetAfter, int count,
               std::chrono::milliseconds time);

// A client that honours Retry-After: it sends the request from the source address (0: any) until
// the reply is no 503, each time after the seconds the last 503 asked for.
struct PatientExchange {
    QByteArray reply;             // the last, empty when the time ran out first
    int refusals = 0;             // 503s
    bool refusalsSaidWhen = true; // every 503 carried a Retry-After
};
PatientExchange exchangeHonouringRetryAfter(quint16 port, const QByteArray &request, quint32 source,
                                            std::chrono::milliseconds time);

// A POST of 1,000 parameters of 1,000 bytes each: 1,000,999 bytes of commands.
QByteArray thousandParameterPost();

// A request whose page is about six times its 1 MiB body: each byte of it is a quotation mark,
// which the page writes as a character reference.
QByteArray escapingRequest();

// A POST of 1 MiB of empty parameters, far more than a request may hold: refused with 413 once
// it was read whole.
QByteArray refusedMebibytePost();

// Clients with the smallest receive buffer that each send a request and never read its reply.
class NeverReadingClients final {
public:
    NeverReadingClients() = default;
    NeverReadingClients(const NeverReadingClients &) = delete;
    NeverReadingClients &operator=(const NeverReadingClients &) = delete;
    // Resets every connection still open.
    ~NeverReadingClients();

    // Opens count more connections and sends each the request whole, at most time in all;
    // the number of those that took it.
    int open(quint16 port, int count, const QByteArray &request, std::chrono::milliseconds time);
    // How many have received some of their reply, or were closed.
    int answeredCount() const;
    // How many the server has closed.
    int closedCount() const;
    int size() const { return int(m_descriptors.size()); }
    void resetAll();

private:
    std::vector<int> m_descriptors;
};
