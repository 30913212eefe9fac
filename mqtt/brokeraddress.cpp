/*
 * Cuts the text into scheme, host and port from left to right, and gives either the address or a
 * sentence saying why it was refused. The scheme sets TLS and the default port, and brackets
 * decide how host and port are split. A port in the text replaces the default last, after the host
 * has passed its checks.
 */
#include "mqtt/brokeraddress.h"

#include <QHostAddress>

#include <algorithm>
#include <optional>

namespace {

const QString kBadPort = QStringLiteral("bad port, a number from 1 to 65535 expected");

bool isHostByte(char c) {
    // Anything that could end the host or put something else into it is refused.
    return c > ' ' && c != 0x7f && c != '/' && c != '?' && c != '#' && c != '@' && c != '[' && c != ']';
}

// The length cap keeps toInt() from overflowing, and the digit test refuses signs and spaces:
// "65536" passes both but fails the range, "+80" fails the digits, "00080" gives 80.
std::optional<quint16> portOf(const QByteArray &text) {
    if (text.isEmpty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace

std::variant<BrokerAddress, QString> parseBrokerAddress(const QByteArray &text) {
    BrokerAddress address;
    const qsizetype schemeEnd = text.indexOf("://");
    const QByteArray scheme = schemeEnd < 0 ? QByteArray() : text.left(schemeEnd).toLower();
    if (scheme == "mqtts") {
        address.tls = true;
        address.port = BrokerAddress::kTlsPort;
    } else if (scheme != "mqtt") {
        return QStringLiteral("unknown scheme, mqtt:// or mqtts:// expected");
    }
    QByteArray rest = text.mid(schemeEnd + 3);
    if (rest.endsWith('/'))
        rest.chop(1);
    std::optional<QByteArray> portText;
    if (rest.startsWith('[')) {
        const qsizetype close = rest.indexOf(']');
        address.host = rest.mid(1, close - 1);
        if (close < 0 ||
            QHostAddress(QString::fromLatin1(address.host)).protocol() != QAbstractSocket::IPv6Protocol)
            return QStringLiteral("no IPv6 address between the brackets");
        const QByteArray after = rest.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(':'))
            return QStringLiteral("unexpected text after the IPv6 address");
        if (!after.isEmpty())
            portText = after.mid(1);
    } else {
        // The first colon splits, so IPv6 without brackets fails: "fe80::1" gives host "fe80" and
        // port text ":1".
        const qsizetype colon = rest.indexOf(':');
        address.host = colon < 0 ? rest : rest.left(colon);
        if (colon >= 0)
            portText = rest.mid(colon + 1);
    }
    // Also between brackets: the address parser stops at a NUL and would take what follows along.
    if (!std::all_of(address.host.begin(), address.host.end(), isHostByte))
        return QStringLiteral("the host holds characters that no host name has");
    if (address.host.isEmpty())
        return QStringLiteral("no host");
    if (portText) {
        const std::optional<quint16> port = portOf(*portText);
        if (!port)
            return kBadPort;
        address.port = *port;
    }
    return address;
}
