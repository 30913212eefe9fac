#pragma once

#include <QtGlobal>

#include <chrono>

// What clients may take of the command web server; tests shorten the times.
struct WebServerLimits {
    // A request not complete this long after its connection was accepted is closed without a reply.
    std::chrono::milliseconds requestTime{60000};
    // A reply that the client takes nothing of for this long is dropped,
    std::chrono::milliseconds replyStallTime{30000};
    // and so is one not taken whole this long after it was ready.
    std::chrono::milliseconds replyTime{60000};
    // After its reply a connection reads and drops what the client still sends, so that closing it
    // does not reset the reply away, for at most this long.
    std::chrono::milliseconds lingerTime{5000};
    // Every open connection counts, whatever its state.
    int maxConnections = 1024;
    // The requests being read and the replies waiting to go out, of all connections together.
    qint64 maxHeldBytes = qint64(128) * 1024 * 1024;
};
