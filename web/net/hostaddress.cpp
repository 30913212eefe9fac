/*
 * Recognises hosts that need no resolver: the one fixed name first, then four decimal parts packed
 * into an integer.
 */
#include "web/net/hostaddress.h"

#include "base/wholenumber.h"

namespace {

std::optional<quint32> dottedIPv4(const QByteArray &host) {
    const QList<QByteArray> parts = host.split('.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QByteArray &part : parts) {
        // The length is tested first, so 0001 fails for its four characters although its value
        // would fit.
        const std::optional<quint64> value = part.size() <= 3 ? parseDecimalDigits(part, 255) : std::nullopt;
        if (!value)
            return std::nullopt;
        address = address << 8 | quint32(*value);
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
