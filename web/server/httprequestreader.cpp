#include "web/server/httprequestreader.h"

#include "base/wholenumber.h"
#include "web/server/requestparameters.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

constexpr std::array<QByteArrayView, 3> kServedMethods{"GET", "POST", "HEAD"};
// Has to grow with a longer entry in kServedMethods, or checkMethodSoFar() would not reach the
// space behind it.
constexpr qsizetype kLongestMethod = 4;

// The cast keeps bytes from 128 up from counting as blanks where char is signed.
bool isBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool isServedMethod(QByteArrayView method) {
    return std::find(kServedMethods.begin(), kServedMethods.end(), method) != kServedMethods.end();
}

// Whether the bytes so far can still grow into a served method.
bool beginsServedMethod(QByteArrayView text) {
    const QByteArray upper = text.toByteArray().toUpper();
    return std::any_of(kServedMethods.begin(), kServedMethods.end(),
                       [&upper](QByteArrayView method) { return method.startsWith(upper); });
}

QByteArrayView withoutLeadingBlanks(QByteArrayView text) {
    const auto first = std::find_if_not(text.begin(), text.end(), isBlankOrControl);
    return text.sliced(first - text.begin());
}

bool startsContinuation(char c) {
    return c == ' ' || c == '\t';
}

bool isBlankLine(QByteArrayView line) {
    return std::all_of(line.begin(), line.end(), isBlankOrControl);
}

// The host named after "://" in the target, without its port.
QByteArray hostFromTarget(QByteArrayView target) {
    const qsizetype scheme = target.indexOf("://");
    if (scheme < 0)
        return {};
    QByteArrayView authority = target.sliced(scheme + 3);
    if (const qsizetype slash = authority.indexOf('/'); slash >= 0)
        authority = authority.first(slash);
    // An IPv6 literal keeps its colons inside its brackets.
    const qsizetype closing = authority.startsWith('[') ? authority.indexOf(']') : -1;
    // Starting at the closing bracket, "[::1]:8080" yields "[::1]"; a search from 0 would cut it
    // at its first colon.
    const qsizetype colon = authority.indexOf(':', closing < 0 ? 0 : closing);
    return (colon < 0 ? authority : authority.first(colon)).toByteArray();
}

// An Authorization header of a scheme other than Basic drops the request. Of a value that the
// head's bound cut short, the first word tells as soon as it cannot grow into "Basic" any more.
bool isForeignAuthorization(QByteArrayView name, QByteArrayView value, bool valueIsWhole) {
    if (name.compare("Authorization", Qt::CaseInsensitive) != 0 || value.isEmpty())
        return false;
    constexpr QByteArrayView kBasic = "Basic";
    const qsizetype space = value.indexOf(' ');
    const QByteArrayView scheme = space < 0 ? value : value.first(space);
    if (space < 0 && !valueIsWhole)
        return scheme.size() > kBasic.size() ||
               scheme.compare(kBasic.first(scheme.size()), Qt::CaseInsensitive) != 0;
    return scheme.compare(kBasic, Qt::CaseInsensitive) != 0;
}

} // namespace

HttpRequestReader::Status HttpRequestReader::feed(QByteArrayView bytes) {
    qsizetype at = 0;
    // Each step takes at least one byte or changes the status, so the loop ends.
    while (at < bytes.size() && m_status == Status::NeedMore) {
        const QByteArrayView rest = bytes.sliced(at);
        at +=
            m_part == Part::Body || m_part == Part::BodyUntilEnd ? takeBodyBytes(rest) : takeHeadBytes(rest);
    }
    return m_status;
}

HttpRequestReader::Status HttpRequestReader::endOfInput() {
    if (m_status != Status::NeedMore)
        return m_status;
    // A body without a length is complete when the input ends; an end in any other part means that
    // the request was cut short.
    if (m_part == Part::BodyUntilEnd)
        finishRequest();
    else
        m_status = Status::Dropped;
    return m_status;
}

qint64 HttpRequestReader::heldBytes() const {
    // Capacities are added up rather than sizes, since a buffer may hold more memory than its text
    // fills.
    qint64 bytes = m_line.capacity() + m_body.capacity() + m_request.target.capacity() +
                   m_request.host.capacity() + m_request.headerLines.capacity();
    for (const QByteArray &parameter : m_request.parameters)
        bytes += parameter.capacity();
    return bytes;
}

int HttpRequestReader::replyStatus(Status status) {
    switch (status) {
    case Status::HeadersTooLarge:
        return 431;
    case Status::BodyTooLarge:
    case Status::TooManyParameters:
        return 413;
    // 0 stands for a status that has no refusal reply, such as Dropped.
    default:
        return 0;
    }
}

QByteArray HttpRequestReader::refusalReason(Status status) {
    switch (status) {
    case Status::HeadersTooLarge:
        return "The request line and headers may hold at most " + QByteArray::number(kMaxHeadSize / 1024) +
               " KiB.";
    case Status::BodyTooLarge:
        return "The body may hold at most " + QByteArray::number(kMaxBodySize / 1024 / 1024) + " MiB.";
    case Status::TooManyParameters:
        return "A request may hold at most " + QByteArray::number(kMaxParameters) + " parameters.";
    default:
        return {};
    }
}

// Without endOfInput the result may be NeedMore, as the reader then still waits for bytes.
HttpRequestReader::Status HttpRequestReader::readAll(QByteArrayView bytes, bool endOfInput) {
    HttpRequestReader reader;
    reader.feed(bytes);
    return endOfInput ? reader.endOfInput() : reader.status();
}

qsizetype HttpRequestReader::takeHeadBytes(QByteArrayView bytes) {
    const qsizetype lf = bytes.indexOf('\n');
    const qsizetype lineBytes = lf < 0 ? bytes.size() : lf + 1;
    const qsizetype taken = std::min(lineBytes, kMaxHeadSize - m_headSize);
    m_line += bytes.first(lf < 0 ? taken : std::min(taken, lf));
    m_headSize += taken;
    if (m_part == Part::RequestLine && !m_methodChecked)
        checkMethodSoFar();
    if (m_status != Status::NeedMore)
        return taken;
    if (taken < lineBytes) {
        m_status = cutLineDropsRequest() ? Status::Dropped : Status::HeadersTooLarge;
        return taken;
    }
    if (lf >= 0) {
        QByteArray line = std::exchange(m_line, {});
        if (line.endsWith('\r'))
            line.chop(1);
        if (m_part == Part::RequestLine)
            takeRequestLine(line);
        else
            takeHeaderLine(line);
    }
    return taken;
}

qsizetype HttpRequestReader::takeBodyBytes(QByteArrayView bytes) {
    if (m_part == Part::BodyUntilEnd) {
        // Tested before appending, so the body never grows past the bound.
        if (m_body.size() + bytes.size() > kMaxBodySize) {
            m_status = Status::BodyTooLarge;
            return bytes.size();
        }
        m_body += bytes;
        return bytes.size();
    }
    // Bytes beyond the announced length are not taken; the request is finished by then and feed()
    // stops.
    const qsizetype taken = std::min(bytes.size(), m_bodyRemaining);
    m_body += bytes.first(taken);
    m_bodyRemaining -= taken;
    if (m_bodyRemaining == 0)
        finishRequest();
    return taken;
}

// A method is the text before the line's first space, so a line whose first
// bytes cannot begin a served method is dropped before it ends.
void HttpRequestReader::checkMethodSoFar() {
    // One character more than the longest method is enough to find its space: in "POST /" it is at
    // index 4.
    const QByteArrayView start = QByteArrayView(m_line).first(std::min(m_line.size(), kLongestMethod + 1));
    const qsizetype space = start.indexOf(' ');
    // Without a space yet, "ge" may still become GET, while "POSTS" can become nothing that is
    // served.
    if (space < 0) {
        if (!beginsServedMethod(start))
            m_status = Status::Dropped;
        return;
    }
    m_methodChecked = true;
    const QByteArray method = start.first(space).toByteArray().toUpper();
    if (!isServedMethod(method)) {
        m_status = Status::Dropped;
        return;
    }
    m_request.method = method;
}

void HttpRequestReader::takeRequestLine(const QByteArray &line) {
    // The last space ends the target, so "GET /a b HTTP/1.1" gives "/a b". With a single space, as
    // in "GET /a", the target stays empty.
    const qsizetype lastSpace = line.lastIndexOf(' ');
    if (lastSpace < 0) {
        m_status = Status::Dropped;
        return;
    }
    const QByteArrayView beforeVersion = QByteArrayView(line).first(lastSpace);
    const qsizetype firstSpace = beforeVersion.indexOf(' ');
    if (firstSpace >= 0)
        m_request.target = beforeVersion.sliced(firstSpace + 1).toByteArray();
    m_part = Part::Headers;
}

void HttpRequestReader::takeHeaderLine(const QByteArray &line) {
    // A line of blanks alone also ends the head and is not a continuation. Past this point the
    // line has a first character.
    if (isBlankLine(line)) {
        finishHead();
        return;
    }
    QByteArray &lines = m_request.headerLines;
    QByteArrayView value(line);
    // A first header line that starts with a blank has nothing to continue and is stored as a
    // header of its own.
    if (startsContinuation(line.front()) && !lines.isEmpty()) {
        // Reopens the last header by removing its LF: "A: x" followed by " y" becomes "A:x y". An
        // empty value gets no joining blank.
        lines.chop(1);
        if (lines.size() > m_valueStart)
            lines += ' ';
    } else {
        const qsizetype colon = line.indexOf(':');
        // Both offsets stay valid while continuations arrive, because the block only grows behind
        // them.
        m_nameStart = lines.size();
        lines += colon < 0 ? line : line.first(colon);
        lines += ':';
        m_valueStart = lines.size();
        value = colon < 0 ? QByteArrayView() : value.sliced(colon + 1);
    }
    lines += withoutLeadingBlanks(value);
    lines += '\n';
    checkAuthorization();
}

// Checked at the end of each header line, so that a request it drops is dropped before a bound
// can refuse it, however the head ends. A continuation joins with a blank, so the scheme, the
// value's first word, is final once the value is not empty.
void HttpRequestReader::checkAuthorization() {
    const QByteArrayView lines(m_request.headerLines);
    if (lines.isEmpty())
        return;
    const QByteArrayView name = lines.sliced(m_nameStart, m_valueStart - 1 - m_nameStart);
    const QByteArrayView value = lines.sliced(m_valueStart, lines.size() - 1 - m_valueStart);
    if (isForeignAuthorization(name, value, true))
        m_status = Status::Dropped;
}

// The drop comes before the bounds: a header line that the head's bound cuts, as far as it came,
// may already be an Authorization that is not Basic.
bool HttpRequestReader::cutLineDropsRequest() const {
    if (m_part != Part::Headers)
        return false;
    const QByteArrayView line(m_line);
    const QByteArrayView lines(m_request.headerLines);
    if (!line.isEmpty() && startsContinuation(line.front()) && !lines.isEmpty()) {
        // The header it continues had no value yet, or it was checked at its line's end.
        if (m_valueStart != lines.size() - 1)
            return false;
        return isForeignAuthorization(lines.sliced(m_nameStart, m_valueStart - 1 - m_nameStart),
                                      withoutLeadingBlanks(line), false);
    }
    const qsizetype colon = line.indexOf(':');
    return colon >= 0 &&
           isForeignAuthorization(line.first(colon), withoutLeadingBlanks(line.sliced(colon + 1)), false);
}

void HttpRequestReader::finishHead() {
    m_request.host = m_request.header("Host");
    // The Host header wins; the target is asked only when that is absent or empty.
    if (m_request.host.isEmpty())
        m_request.host = hostFromTarget(m_request.target);
    const std::optional<qint32> length = parseWholeNumber(m_request.header("Content-Length"));
    // No length, or a negative one, falls through to the rules for a request without a length.
    if (length && *length >= 0) {
        // Refused on the announced length, before any of the body is stored.
        if (*length > kMaxBodySize) {
            m_status = Status::BodyTooLarge;
            return;
        }
        m_bodyRemaining = *length;
        m_part = Part::Body;
        // An empty body has to finish here: takeBodyBytes() would run only if more bytes came, and
        // endOfInput() would drop the request.
        if (m_bodyRemaining == 0)
            finishRequest();
        return;
    }
    // Only a POST waits for a body of unknown length; the other methods are complete with their
    // head.
    if (m_request.method == "POST") {
        m_part = Part::BodyUntilEnd;
        return;
    }
    finishRequest();
}

void HttpRequestReader::finishRequest() {
    const QByteArray text = parameterText(m_request.target, m_body);
    // Counted before decoding, so a request over the bound never builds its list.
    if (parameterCount(text) > kMaxParameters) {
        m_status = Status::TooManyParameters;
        return;
    }
    m_request.parameters = decodedParameters(text);
    m_status = Status::Complete;
}
