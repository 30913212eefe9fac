/*
 * Formats socket failures as numbered messages, searching a short table for the errno before
 * falling back to the system's text.
 */
#include "web/net/socketerror.h"

#include <cerrno>

namespace {

struct KnownSocketError {
    int errnoCode;
    int number;
    const char *description;
};

constexpr KnownSocketError kKnownErrors[] = {
    {ENETUNREACH, 10051, "Network is unreachable."},
    {ECONNRESET, 10054, "Connection reset by peer."},
    {ETIMEDOUT, 10060, "Connection timed out."},
    {ECONNREFUSED, 10061, "Connection refused."},
    {EHOSTDOWN, 10064, "Host is down."},
    {EHOSTUNREACH, 10065, "No route to host."},
};

// Stands outside the table because no errno leads to it.
constexpr int kNameLookupFailed = 11001;

// The description goes in last, so a percent sign in it is not taken for a placeholder.
QString message(int number, const QString &description) {
    return QStringLiteral("Socket Error # %1\r\n%2").arg(number).arg(description);
}

} // namespace

QString socketErrorMessage(int errnoCode) {
    // ECONNREFUSED is reported as 10061, not as its errno.
    for (const KnownSocketError &known : kKnownErrors) {
        if (known.errnoCode == errnoCode)
            return message(known.number, QString::fromLatin1(known.description));
    }
    return message(errnoCode, qt_error_string(errnoCode));
}

QString nameLookupErrorMessage() {
    return message(kNameLookupFailed, QString());
}
