#pragma once

#include <QtGlobal>

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
quint16 freeLoopbackPort();
// True when a connection to 127.0.0.1 on the port is accepted now.
bool acceptsConnections(quint16 port);
