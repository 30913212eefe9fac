#pragma once

#include <QByteArray>

#include <optional>

// Where a queued entry is requested: the text after the first "://" names the
// host, the port and the request target; what stands before it is not looked at.
struct HttpRequestTarget {
    static constexpr quint16 kDefaultPort = 80;

    QByteArray host; // as written, letter case kept
    quint16 port = kDefaultPort;
    bool portNamed = false; // the entry gives a usable port number of its own
    QByteArray target;      // "/" and what follows, sent as it stands

    bool operator==(const HttpRequestTarget &) const = default;
};

// The request for an entry; empty when the entry holds no "://" and so names no host.
// Backslashes count as slashes; a CR or LF after the "://" becomes %0D or %0A so
// that it cannot end a line of the request. A "#" after the target's last "/"
// ends the target.
std::optional<HttpRequestTarget> parseRequestEntry(const QByteArray &entry);

// Whether a connection opened for openHost and openPort may carry the request:
// the same host, letter case aside, and a port that the entry names itself.
bool mayReuseConnection(const HttpRequestTarget &next, const QByteArray &openHost, quint16 openPort);
