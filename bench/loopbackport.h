#pragma once

#include <QtGlobal>

// True when a connection to 127.0.0.1 on the port is accepted now.
bool acceptsConnections(quint16 port);
