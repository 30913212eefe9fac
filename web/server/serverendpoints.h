#pragma once

#include <QString>

// The listening socket of the command web server, or why there is none.
struct ServerEndpoints {
    int descriptor = -1;
    QString error;
};

// Takes the endpoints "127.0.0.1" and then "0.0.0.0" on the port, each with
// address reuse and the system's longest queue of pending connections. Linux refuses the second bind while
// the first holds the port, so the loopback endpoint is bound as a check and let go, and the socket on all
// addresses serves both. The descriptor is non-blocking.
ServerEndpoints openServerEndpoints(int port);
