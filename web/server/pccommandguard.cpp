#include "web/server/pccommandguard.h"

#include "base/textutil.h"
#include "base/wholenumber.h"
#include "web/net/hostaddress.h"

#include <algorithm>

namespace {

constexpr quint16 kHighestPort = 65535;

bool holdsPcCommand(const HttpRequest &request) {
    // Trimmed just as the worker trims each command before handing it on, so blanks in front of
    // "cmd:" do not hide it. One such parameter puts the whole request under the checks.
    return std::any_of(request.parameters.begin(), request.parameters.end(),
                       [](const QByteArray &parameter) { return trimmedText(parameter).startsWith("cmd:"); });
}

bool isPort(QByteArrayView text) {
    // An empty port passes, so "localhost:" is read like "localhost".
    return text.isEmpty() || parseDecimalDigits(text, kHighestPort).has_value();
}

// "localhost" or a loopback address, with or without a port; an IPv6 address in brackets.
bool namesThisComputer(const QByteArray &host) {
    if (host.startsWith('[')) {
        const qsizetype closing = host.indexOf(']');
        // For "[::1]" closing is 4 and the size 5, so the size test keeps at(5) from being read,
        // and min(6, 5) gives an empty port instead of a slice beyond the end.
        if (closing < 0 || !(host.size() == closing + 1 || host.at(closing + 1) == ':') ||
            !isPort(QByteArrayView(host).sliced(std::min(closing + 2, host.size()))))
            return false;
        const QHostAddress address(QString::fromLatin1(host.sliced(1, closing - 1)));
        return address.protocol() == QAbstractSocket::IPv6Protocol && address.isLoopback();
    }
    const qsizetype colon = host.indexOf(':');
    if (colon >= 0 && !isPort(QByteArrayView(host).sliced(colon + 1)))
        return false;
    const std::optional<QHostAddress> address = addressWithoutLookup(colon < 0 ? host : host.first(colon));
    return address && address->isLoopback();
}

bool isFromWebPage(const HttpRequest &request) {
    return request.hasHeader("Origin") || request.hasHeader("Referer");
}

// Every browser sends the fetch metadata headers or a user agent that begins with "Mozilla/", also
// for a typed address, which a redirect that the browser follows by itself looks exactly like. A
// second user agent must not hide the first.
bool isFromBrowser(const HttpRequest &request) {
    constexpr QByteArrayView kFetchHeaders[] = {"Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest",
                                                "Sec-Fetch-User"};
    const QList<QByteArrayView> userAgents = request.headerValues("User-Agent");
    return std::any_of(std::begin(kFetchHeaders), std::end(kFetchHeaders),
                       [&request](QByteArrayView name) { return request.hasHeader(name); }) ||
           std::any_of(userAgents.begin(), userAgents.end(),
                       [](QByteArrayView agent) { return agent.startsWith("Mozilla/"); });
}

} // namespace

std::optional<QByteArray> pcCommandRefusal(const HttpRequest &request, const QHostAddress &peer,
                                           bool peerIsDispatcher) {
    if (!holdsPcCommand(request))
        return std::nullopt;
    return localClientRefusal(request, peer, peerIsDispatcher);
}

std::optional<QByteArray> localClientRefusal(const HttpRequest &request, const QHostAddress &peer,
                                             bool peerIsDispatcher) {
    if (!peer.isLoopback()) // IPv4-mapped loopback addresses included
        return QByteArray("PC commands are accepted only from this computer.");
    if (peerIsDispatcher)
        return QByteArray("PC commands are not accepted from the gateway's own requests.");
    if (!namesThisComputer(request.host))
        return QByteArray("PC commands are accepted only with a Host header that names this computer.");
    if (isFromWebPage(request))
        return QByteArray("PC commands are not accepted from a web page.");
    if (isFromBrowser(request))
        return QByteArray("PC commands are not accepted from a browser.");
    return std::nullopt;
}
