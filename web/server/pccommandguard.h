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

// Why the request does not come from the user of this computer, or nullopt when it does and its
// PC commands would run: the same conditions, whatever the request holds.
std::optional<QByteArray> localClientRefusal(const HttpRequest &request, const QHostAddress &peer,
                                             bool peerIsDispatcher);
