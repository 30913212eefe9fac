// A client's request to the command web server, read as it arrives, with its
// parameters decoded, its reply page and the check of its PC commands.
#include "base/textutil.h"
#include "fuzz/fuzzcheck.h"
#include "web/server/httprequestreader.h"
#include "web/server/pccommandguard.h"
#include "web/server/replypage.h"

#include <QHostAddress>

#include <algorithm>

namespace {

using Status = HttpRequestReader::Status;

// What one read came to: the status it stopped at and the request as filled in by then, so that
// two ways of handing over the same bytes can be compared.
struct Reading {
    Status status = Status::NeedMore;
    HttpRequest request;

    // The header lines are compared as one text, so their order and spelling must agree too.
    bool operator==(const Reading &other) const {
        return status == other.status && request.method == other.request.method &&
               request.target == other.request.target && request.host == other.request.host &&
               request.parameters == other.request.parameters &&
               request.headerLines == other.request.headerLines;
    }
};

// Feeds the bytes in pieces of the given size; then, when endOfInput, the client closes its side.
Reading readInPieces(QByteArrayView bytes, qsizetype pieceSize, bool endOfInput) {
    HttpRequestReader reader;
    // Ten bytes in pieces of four go as 4, 4 and 2. The loop stops once the status leaves
    // NeedMore, so pieces after the one that settled the request are not fed.
    for (qsizetype at = 0; at < bytes.size() && reader.status() == Status::NeedMore; at += pieceSize)
        reader.feed(bytes.sliced(at, std::min(pieceSize, bytes.size() - at)));
    if (endOfInput)
        reader.endOfInput();
    return {reader.status(), reader.request()};
}

bool holdsPcCommand(const HttpRequest &request) {
    return std::any_of(request.parameters.begin(), request.parameters.end(),
                       [](const QByteArray &parameter) { return trimmedText(parameter).startsWith("cmd:"); });
}

// Whether a header of that name has a value whose first word is not "Basic".
bool holdsOtherAuthorization(const HttpRequest &request) {
    // When the text ends with LF, the last piece of the split is empty; having no colon, it is
    // skipped below.
    for (const QByteArray &line : request.headerLines.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || QByteArrayView(line).first(colon).compare("Authorization", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray value = line.sliced(colon + 1);
        // A space before the first word would make that word empty and count as another scheme, so
        // this relies on values being stored without one. An empty value names no scheme and
        // passes.
        if (!value.isEmpty() && value.split(' ').first().compare("Basic", Qt::CaseInsensitive) != 0)
            return true;
    }
    return false;
}

// Any of its user agents.
bool isFromBrowser(const HttpRequest &request) {
    const QList<QByteArrayView> userAgents = request.headerValues("User-Agent");
    return request.hasHeader("Sec-Fetch-Site") || request.hasHeader("Sec-Fetch-Mode") ||
           request.hasHeader("Sec-Fetch-Dest") || request.hasHeader("Sec-Fetch-User") ||
           std::any_of(userAgents.begin(), userAgents.end(),
                       [](QByteArrayView agent) { return agent.startsWith("Mozilla/"); });
}

// Expects a request whose reading ended as Complete; the properties here are not meant for one cut
// short or refused.
void checkServedRequest(const HttpRequest &request) {
    fuzzCheck(request.method == "GET" || request.method == "POST" || request.method == "HEAD",
              "only GET, POST and HEAD are served");
    fuzzCheck(!request.target.contains('\n'), "the target holds no LF");
    fuzzCheck(request.parameters.size() <= HttpRequestReader::kMaxParameters, "at most 1,000 parameters");
    fuzzCheck(request.headerLines.isEmpty() || request.headerLines.endsWith('\n'), "every header line ends");
    fuzzCheck(!holdsOtherAuthorization(request), "an Authorization of another scheme than Basic is dropped");

    const QByteArray page = replyPage(request);
    for (const QByteArray &parameter : request.parameters) {
        // The page is searched for the escaped form, because a parameter such as "a<b" must not
        // appear there as it came.
        const QByteArray escaped = escapedMarkup(parameter);
        fuzzCheck(page.contains(escaped), "the page echoes every parameter");
        fuzzCheck(!escaped.contains('<') && !escaped.contains('>') && !escaped.contains('"') &&
                      !escaped.contains('\''),
                  "an echoed parameter holds no markup");
    }

    const bool pcCommand = holdsPcCommand(request);
    const QHostAddress loopback(QHostAddress::LocalHost);
    // On bools, <= reads as "implies": a refusal without a PC command is 1 <= 0 and breaks the
    // property, while a PC command from loopback may be refused or let through here.
    fuzzCheck(pcCommandRefusal(request, loopback, false).has_value() <= pcCommand,
              "a request without a PC command is never refused");
    // Equality asks for both directions: a refusal when there is a PC command, and none when there
    // is not.
    fuzzCheck(pcCommandRefusal(request, QHostAddress(QStringLiteral("192.0.2.7")), false).has_value() ==
                  pcCommand,
              "a PC command from another computer is refused");
    fuzzCheck(pcCommandRefusal(request, loopback, true).has_value() == pcCommand,
              "a PC command through the gateway's own requests is refused");
    // The call is the one held to <= above; with either of these headers present it must refuse a
    // PC command even from loopback.
    if (request.hasHeader("Origin") || request.hasHeader("Referer"))
        fuzzCheck(pcCommandRefusal(request, loopback, false).has_value() == pcCommand,
                  "a PC command from a web page is refused");
    if (isFromBrowser(request))
        fuzzCheck(pcCommandRefusal(request, loopback, false).has_value() == pcCommand,
                  "a PC command from a browser is refused");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte steers the run: bit 0 is the end flag, the other seven bits give a piece size
    // of 1 to 128. A byte of 7 ends the input and feeds pieces of 1 + 3 = 4 bytes.
    const bool endOfInput = data[0] & 1;
    const qsizetype pieceSize = 1 + data[0] / 2;
    const QByteArray bytes = fuzzBytes(data + 1, size - 1);

    // The reading in one piece is the reference that readAll and the reading in small pieces are
    // compared with.
    const Reading whole = readInPieces(bytes, std::max<qsizetype>(bytes.size(), 1), endOfInput);
    fuzzCheck(HttpRequestReader::readAll(bytes, endOfInput) == whole.status, "readAll reads as feed does");
    fuzzCheck(!endOfInput || whole.status != Status::NeedMore, "the end of input ends the request");
    // Tested one way only: an input longer than the bound need not be refused, since the bound is
    // on the head and the bytes may go on after it.
    fuzzCheck(whole.status != Status::HeadersTooLarge || bytes.size() > HttpRequestReader::kMaxHeadSize,
              "a head within the bound is not refused as too large");
    fuzzCheck(readInPieces(bytes, pieceSize, endOfInput) == whole,
              "the request does not depend on how the bytes arrive");
    if (whole.status == Status::Complete)
        checkServedRequest(whole.request);
    return 0;
}
