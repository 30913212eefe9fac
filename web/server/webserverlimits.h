#pragma once

#include <chrono>

// What one client may take of the command web server; tests shorten the times.
struct WebServerLimits {
    // A request not complete this long after its connection was accepted is closed without a reply.
    std::chrono::milliseconds requestTime{60000};
    // After its reply a connection reads and drops what the client still sends, so that closing it
    // does not reset the reply away, for at most this long.
    std::chrono::milliseconds lingerTime{5000};
    int maxConnections = 1024;
};
