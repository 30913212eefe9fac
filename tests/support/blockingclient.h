#pragma once

#include <QByteArray>

// A blocking socket connected to 127.0.0.1 on the port, with time limits on each send and
// receive; -1 when refused. From the source address (IPv4, host order), another loopback address
// being another client, when one is given.
int connectToLoopback(quint16 port, int timeoutMs = 5000, quint32 source = 0);

// Sends the request on a connection of its own and reads until the server closes: what came, or
// nothing when the connection failed or a time limit passed. Needs no event loop.
QByteArray blockingExchange(quint16 port, const QByteArray &request, int timeoutMs = 15000,
                            quint32 source = 0);
