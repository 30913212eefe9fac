/*
 * Splits a queued entry into the connection it needs and the target to ask for, and decides
 * whether an open connection can serve the next entry. parseRequestEntry() evens out the slashes,
 * cuts at the first "://" and encodes line breaks in the rest. Host and port then run up to the
 * next slash, where the target begins.
 */
#include "web/client/httprequesttarget.h"

#include "base/wholenumber.h"

namespace {

constexpr char kSchemeEnd[] = "://";

std::optional<quint16> portNumber(QByteArrayView text) {
    // "0", "65536" and an empty text all give no port, so the entry keeps the default of its kind
    // instead of being refused.
    const std::optional<quint64> value = parseDecimalDigits(text, 65535);
    if (!value || *value == 0)
        return std::nullopt;
    return quint16(*value);
}

bool asksForTls(QByteArrayView scheme) {
    constexpr QByteArrayView kTlsScheme = "https";
    // The length is tested first because last() needs at least that many characters.
    if (scheme.size() < kTlsScheme.size() ||
        scheme.last(kTlsScheme.size()).compare(kTlsScheme, Qt::CaseInsensitive) != 0)
        return false;
    if (scheme.size() == kTlsScheme.size())
        return true;
    // The one before is not part of a longer scheme name such as "xhttps" (ASCII, whatever the locale).
    const char before = scheme.at(scheme.size() - kTlsScheme.size() - 1);
    const bool letterOrDigit = (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
                               (before >= '0' && before <= '9');
    return !letterOrDigit && before != '+' && before != '-' && before != '.';
}

QByteArray withLineBreaksEncoded(QByteArrayView text) {
    QByteArray encoded;
    encoded.reserve(text.size());
    for (char c : text) {
        if (c == '\r')
            encoded += "%0D";
        else if (c == '\n')
            encoded += "%0A";
        else
            encoded += c;
    }
    return encoded;
}

} // namespace

std::optional<HttpRequestTarget> parseRequestEntry(const QByteArray &entry) {
    QByteArray text = entry;
    // Done before the search, so that an entry written with "http:\\" is found to hold "://".
    text.replace('\\', '/');
    const qsizetype schemeEnd = text.indexOf(kSchemeEnd);
    if (schemeEnd < 0)
        return std::nullopt;
    const QByteArray rest = withLineBreaksEncoded(QByteArrayView(text).sliced(schemeEnd + 3));

    const qsizetype slash = rest.indexOf('/');
    const QByteArray authority = slash < 0 ? rest : rest.left(slash);
    HttpRequestTarget request;
    request.tls = asksForTls(QByteArrayView(text).first(schemeEnd));
    request.port = request.tls ? HttpRequestTarget::kDefaultTlsPort : HttpRequestTarget::kDefaultPort;
    const qsizetype colon = authority.indexOf(':');
    request.host = colon < 0 ? authority : authority.left(colon);
    if (colon >= 0) {
        if (const auto port = portNumber(QByteArrayView(authority).sliced(colon + 1))) {
            request.port = *port;
            request.portNamed = true;
        }
    }

    request.target = slash < 0 ? QByteArrayLiteral("/") : rest.mid(slash);
    // Searching from the last slash leaves "/a#b/c" whole but shortens "/a/c#d" to "/a/c".
    const qsizetype fragment = request.target.indexOf('#', request.target.lastIndexOf('/'));
    if (fragment >= 0)
        request.target.truncate(fragment);
    return request;
}

bool mayReuseConnection(const HttpRequestTarget &next, const HttpRequestTarget &open) {
    return next.portNamed && next.port == open.port && next.tls == open.tls &&
           next.host.compare(open.host, Qt::CaseInsensitive) == 0;
}
