#pragma once

#include "web/server/httprequestreader.h"

#include <QByteArray>

#include <chrono>

class ConnectionQueue;

// One accepted client of the command web server, from accept to close. Kept in
// a pool and reused, so a new connection costs no allocation of its own.
class WebConnection final {
    Q_DISABLE_COPY_MOVE(WebConnection)

public:
    enum class State {
        Free,      // in the pool, no client
        Reading,   // the request is still coming
        Running,   // its commands are with the main thread
        Writing,   // the reply is going out
        Lingering, // replied; dropping what the client still sends until it closes
    };

    WebConnection() = default;

    quint32 poolIndex = 0;
    int descriptor = -1;
    quint64 serial = 0;
    quint32 peerAddress = 0; // IPv4, host order
    quint16 peerPort = 0;
    State state = State::Free;
    quint32 pollEvents = 0;
    // When the connection is next looked at for its time limit; max() while its commands run.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    HttpRequestReader reader;
    // What its request, its page or its reply takes of the connections' common bound.
    qint64 heldBytes = 0;
    bool isHead = false;
    bool mayStillSend = false;  // its request was refused before it was whole
    bool commandsTaken = false; // its request's commands were handed over: its reply says they ran

    // The reply: the header block, then the page, as two writes.
    QByteArray header;
    QByteArray body;
    qsizetype written = 0; // of header, then of body
    std::chrono::steady_clock::time_point replyReady;
    std::chrono::steady_clock::time_point lastTaken; // when the client was last seen taking some
    qint64 takenBytes = 0;                           // of the reply, acknowledged

    // Links of the ConnectionQueue of open connections in accept order.
    ConnectionQueue *queue = nullptr;
    WebConnection *previous = nullptr;
    WebConnection *next = nullptr;
};
