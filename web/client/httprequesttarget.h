#pragma once

#include <QByteArray>

#include <optional>

// Where a queued entry is requested: the text after the first "://" names the
// host, the port and the request target; the text before it only whether TLS is used.
struct HttpRequestTarget {
    static constexpr quint16 kDefaultPort = 80;
    static constexpr quint16 kDefaultTlsPort = 443;

    bool tls = false;
    QByteArray host; // as written, letter case kept
    quint16 port = kDefaultPort;
    bool portNamed = false; // the entry gives a usable port number of its own
    QByteArray target;      // "/" and what follows, sent as it stands

    bool operator==(const HttpRequestTarget &) const = default;
};

// The request for an entry; empty when the entry holds no "://" and so names no host.
// A scheme part that ends with "https" in any letter case, with no letter, digit,
// "+", "-" or "." before it, asks for TLS. Backslashes count as slashes; a CR or LF after the "://" becomes
// %0D or %0A so that it cannot end a line of the request. A "#" after the target's last "/" ends the target.
std::optional<HttpRequestTarget> parseRequestEntry(const QByteArray &entry);

// Whether the connection opened for the request open may carry the request next:
// the same host, letter case aside, a port that next names itself, and the same kind (TLS or plain).
bool mayReuseConnection(const HttpRequestTarget &next, const HttpRequestTarget &open);
