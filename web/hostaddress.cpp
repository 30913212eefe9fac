/*
 * Turns a host into an address without asking a resolver, by way of a strict parser for four
 * decimal parts.
 */
#include "web/hostaddress.h"

namespace {

std::optional<quint32> dottedIPv4(const QByteArray &host) {
    const QList<QByteArray> parts = host.split('.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QByteArray &part : parts) {
        // Three digits at most keep the value at 999 or less, so it cannot overflow before the
        // range check.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        quint32 value = 0;
        for (char c : part) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + quint32(c - '0');
        }
        if (value > 255)
            return std::nullopt;
        address = address << 8 | value;
    }
    return address;
}

} // namespace

std::optional<QHostAddress> addressWithoutLookup(const QByteArray &host) {
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return QHostAddress(QHostAddress::LocalHost);
    if (const auto address = dottedIPv4(host))
        return QHostAddress(*address);
    return std::nullopt;
}
