#pragma once

#include "web/server/httprequest.h"

#include <QByteArray>
#include <QHostAddress>

#include <optional>

// Why a request that holds a PC command (a parameter that, trimmed, begins with
// "cmd:") may not run, or nullopt when it may or holds no PC command. A PC command
// runs only from this computer, never through the gateway's own dispatcher
// (peerIsDispatcher) and never from a browser (DNS rebinding, cross-site requests,
// a redirect to a PC command).
std::optional<QByteArray> pcCommandRefusal(const HttpRequest &request, const QHostAddress &peer,
                                           bool peerIsDispatcher);
