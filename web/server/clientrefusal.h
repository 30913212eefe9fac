#pragma once

#include <QByteArray>

// Why the command web server turned a client away.
enum class ClientRefusal {
    PcCommand,         // 403: a PC command from where none may come
    HeadersTooLarge,   // 431
    BodyTooLarge,      // 413
    TooManyParameters, // 413
    CommandWork,       // 413: the request's commands would take too long
    CommandBacklog,    // 503: too many commands wait to run
    RequestTimeLimit,  // closed: the request was not complete in time
    ReplyTimeLimit,    // closed: the client did not take its reply in time
    ConnectionLimit,   // closed: all connections were taken
    HeldBytesLimit,    // closed: the connections' buffers were full
};

// The activity log's text for a refusal (without the timestamp), naming the client's address and why.
QByteArray clientRefusalText(ClientRefusal refusal, const QByteArray &peer, const QByteArray &why);
