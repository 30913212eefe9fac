// A queued entry (from a board line or a command) turned into the request that is sent.
#include "fuzz/fuzzcheck.h"
#include "web/client/getrequest.h"
#include "web/client/httprequesttarget.h"

namespace {

// Every CR begins a CR LF and every LF ends one.
bool onlyCrLfLineEnds(const QByteArray &bytes) {
    // A CR as the last byte and an LF as the first fail as well; testing the position first keeps
    // the look at the neighbour inside the array.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
            return false;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray entry = fuzzBytes(data, size);
    const std::optional<HttpRequestTarget> request = parseRequestEntry(entry);
    QByteArray slashed = entry;
    // Backslashes count as slashes, so an entry with ":\\" is a request too. The check must hold
    // in both directions.
    slashed.replace('\\', '/');
    fuzzCheck(request.has_value() == slashed.contains("://"), "a request exactly for entries with \"://\"");
    if (!request)
        return 0;

    fuzzCheck(!request->host.contains('/') && !request->host.contains(':'), "the host holds no / or :");
    const quint16 defaultPort =
        request->tls ? HttpRequestTarget::kDefaultTlsPort : HttpRequestTarget::kDefaultPort;
    // A named port may equal the default one, so the number alone does not tell whether it was
    // named.
    fuzzCheck(request->portNamed ? request->port > 0 : request->port == defaultPort,
              "a named port is 1 to 65535, else the default of its kind");
    fuzzCheck(!request->tls || slashed.left(slashed.indexOf("://")).toLower().endsWith("https"),
              "TLS only for a scheme part that ends with https");
    // Comparing a request with itself leaves no difference in host, port or kind, so the named
    // port alone decides.
    fuzzCheck(mayReuseConnection(*request, *request) == request->portNamed,
              "only a named port lets a connection be reused");
    // Only the kind differs in the copy, so where a port is named nothing else can speak against
    // reuse.
    HttpRequestTarget otherKind = *request;
    otherKind.tls = !request->tls;
    fuzzCheck(!mayReuseConnection(*request, otherKind), "a connection of the other kind is never reused");
    fuzzCheck(request->target.startsWith('/') && !request->target.contains('\\'),
              "the target begins with / and holds no backslash");
    // The target begins with /, so a last one exists. "/a#b/c" passes, as its # comes before the
    // last /, while "/a/b#c" would fail.
    fuzzCheck(request->target.indexOf('#', request->target.lastIndexOf('/')) < 0,
              "no # after the target's last /");

    const QByteArray bytes = getRequestBytes(*request);
    fuzzCheck(bytes.startsWith("GET " + request->target + " HTTP/1.1\r\nHost: " + request->host + "\r\n"),
              "the request line and Host carry the target and host as they stand");
    // Target and host come from the entry, so this shows that they bring in no line of their own:
    // a CR LF inside them would raise the count above 5, and a lone CR or LF fails
    // onlyCrLfLineEnds().
    fuzzCheck(bytes.endsWith("\r\n\r\n") && bytes.count("\r\n") == 5 && onlyCrLfLineEnds(bytes),
              "four lines and the empty line, and no other CR or LF");
    return 0;
}
