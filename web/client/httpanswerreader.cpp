/*
 * Reads an HTTP answer through a state machine that carries on across reads of any size. read()
 * skips body bytes by count and gathers the rest into lines, which takeLine() hands on according
 * to the state: status line, headers, then chunk sizes and trailers. The empty line after the
 * headers leads to startBody(), which picks how the body ends. Done and Failed are final, so
 * read() then consumes nothing and later bytes stay with the caller. The caller reports the end of
 * the connection through closed(), because some answers end only there.
 */
#include "web/client/httpanswerreader.h"

#include "base/textutil.h"
#include "base/wholenumber.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

// Decimal digits only, as the whole-number conversion reads them.
std::optional<qint32> decimalCode(const QByteArray &text) {
    // A view into the text itself: one into a sliced copy would outlive the copy.
    const qsizetype sign = text.startsWith('+') || text.startsWith('-') ? 1 : 0;
    const QByteArrayView digits = QByteArrayView(text).sliced(sign);
    // parseWholeNumber() alone would also take leading blanks and hexadecimal, so "$C8" would pass
    // as 200. The wide limit leaves the range to the conversion below, which refuses 2147483648.
    if (!parseDecimalDigits(digits, std::numeric_limits<quint64>::max()))
        return std::nullopt;
    return parseWholeNumber(text);
}

std::optional<qint64> contentLength(const QByteArray &value) {
    constexpr qsizetype kMaxDigits = 18; // stays inside qint64
    // Counts characters, so leading zeros use up the allowance too. The largest 18-digit number is
    // just below 10 to the power 18, well inside qint64.
    if (value.size() > kMaxDigits)
        return std::nullopt;
    const std::optional<quint64> length = parseDecimalDigits(value, std::numeric_limits<qint64>::max());
    return length ? std::optional<qint64>(qint64(*length)) : std::nullopt;
}

std::optional<qint64> chunkSize(const QByteArray &text) {
    // Fifteen hexadecimal digits are 60 bits, so the conversion below cannot overflow.
    constexpr qsizetype kMaxDigits = 15; // stays inside qint64
    // The cast matters because isxdigit() is undefined for the negative values that a plain char
    // may hold.
    const auto isHexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (text.isEmpty() || text.size() > kMaxDigits || !std::all_of(text.begin(), text.end(), isHexDigit))
        return std::nullopt;
    return text.toLongLong(nullptr, 16);
}

// The text up to the first separator, or all of it.
QByteArray upTo(const QByteArray &text, char separator) {
    const qsizetype at = text.indexOf(separator);
    return at < 0 ? text : text.left(at);
}

bool sameName(const QByteArray &name, const char *expected) {
    return name.compare(expected, Qt::CaseInsensitive) == 0;
}

} // namespace

QString connectionClosedGracefullyMessage() {
    return QStringLiteral("Connection Closed Gracefully.");
}

HttpAnswerReader::Step HttpAnswerReader::read(QByteArrayView bytes) {
    qsizetype at = 0;
    // One call may pass through several states, such as the data of a chunk, its line end and the
    // next size line. The loop stops as soon as the answer ends, which makes the position the
    // count of consumed bytes.
    while (at < bytes.size() && progress() == Progress::NeedMore) {
        switch (m_state) {
        case State::Body:
        case State::ChunkData: {
            // With 10 bytes remaining and 4 at hand, 4 are skipped and 6 stay due for the next
            // call.
            const qsizetype taken = qsizetype(std::min<qint64>(m_remaining, bytes.size() - at));
            at += taken;
            m_remaining -= taken;
            // Both states are entered only with a remainder above zero; a zero one would be
            // noticed only when another byte arrived.
            if (m_remaining == 0)
                m_state = m_state == State::Body ? State::Done : State::ChunkDataEnd;
            break;
        }
        case State::UntilClose:
            at = bytes.size();
            break;
        default: {
            const qsizetype end = bytes.indexOf('\n', at);
            const qsizetype lineEnd = end < 0 ? bytes.size() : end;
            const QByteArrayView piece = bytes.sliced(at, lineEnd - at);
            // A CR at the end may begin a CR LF end, which the limit does not count.
            const bool crLast = piece.isEmpty() ? m_line.endsWith('\r') : piece.endsWith('\r');
            // The CR may have come with an earlier read and already sit in m_line. A text of 65536
            // bytes plus CR counts as 65536 and passes; one more byte of text fails.
            if (m_line.size() + piece.size() - (crLast ? 1 : 0) > kMaxLineLength) {
                fail(QStringLiteral("Answer line longer than %1 bytes").arg(kMaxLineLength));
                break;
            }
            m_line += piece;
            if (end < 0) {
                at = bytes.size();
                break;
            }
            at = end + 1;
            // The CR is removed only after joining, since CR and LF may arrive in separate reads.
            // A lone LF ends a line as well.
            if (m_line.endsWith('\r'))
                m_line.chop(1);
            // Moved out before the call because startBody() may replace the whole reader, and the
            // line passed on must outlive that.
            const QByteArray line = std::exchange(m_line, {});
            takeLine(line);
            break;
        }
        }
    }
    return {progress(), at};
}

HttpAnswerReader::Progress HttpAnswerReader::closed() {
    // Only a body without a declared end is completed by the close. An answer already complete
    // stays so, and any other unfinished one fails.
    if (m_state == State::UntilClose)
        m_state = State::Done;
    else if (progress() == Progress::NeedMore)
        fail(connectionClosedGracefullyMessage());
    return progress();
}

HttpAnswerReader::Progress HttpAnswerReader::progress() const {
    switch (m_state) {
    case State::Done:
        return Progress::Complete;
    case State::Failed:
        return Progress::Failed;
    default:
        return Progress::NeedMore;
    }
}

void HttpAnswerReader::takeLine(const QByteArray &line) {
    switch (m_state) {
    case State::StatusLine:
        takeStatusLine(line);
        break;
    case State::Headers:
        if (line.isEmpty())
            startBody();
        else
            takeHeader(line);
        break;
    case State::ChunkSize:
        takeChunkSize(line);
        break;
    case State::ChunkDataEnd:
        if (line.isEmpty())
            m_state = State::ChunkSize;
        else
            fail(QStringLiteral("Chunk data not followed by a line end"));
        break;
    case State::Trailers:
        if (line.isEmpty())
            m_state = State::Done;
        break;
    default:
        break;
    }
}

void HttpAnswerReader::takeStatusLine(const QByteArray &line) {
    m_answer = HttpAnswer();
    // For "HTTP/1.0 200 OK" these three characters are "1.0", the status text becomes "200 OK" and
    // the code 200.
    m_answer.http10 = line.mid(5, 3) == "1.0";
    const qsizetype blank = line.indexOf(' ');
    m_answer.statusText = blank < 0 ? QByteArray() : line.mid(blank + 1);
    const QByteArray codeText = upTo(m_answer.statusText, ' ');
    const auto code = decimalCode(codeText);
    if (!code) {
        // A status line without a blank also ends here, with an empty code text.
        fail(invalidWholeNumberMessage(codeText));
        return;
    }
    m_answer.code = *code;
    m_state = State::Headers;
}

void HttpAnswerReader::takeHeader(const QByteArray &line) {
    const qsizetype colon = line.indexOf(':');
    // A header line without a colon is skipped and does not fail the answer.
    if (colon < 0)
        return;
    const QByteArray name = trimmedText(line.left(colon));
    const QByteArray value = trimmedText(line.mid(colon + 1));
    if (sameName(name, "Location")) {
        m_answer.location = true;
    } else if (sameName(name, "Connection")) {
        m_answer.connectionClose = m_answer.connectionClose || sameName(value, "close");
    } else if (sameName(name, "Content-Length")) {
        const auto length = contentLength(value);
        // A repeated equal length is accepted, but 5 followed by 7, or one unreadable value, marks
        // the length invalid for the rest of this answer.
        m_lengthInvalid = m_lengthInvalid || !length || (m_contentLength && *m_contentLength != *length);
        m_contentLength = length;
    } else if (sameName(name, "Transfer-Encoding")) {
        // Only the last coding frames the body.
        m_transferEncoding = true;
        // "gzip, chunked" counts as chunked. Without a comma lastIndexOf() gives -1, so the whole
        // value is compared.
        m_chunked = sameName(trimmedText(value.mid(value.lastIndexOf(',') + 1)), "chunked");
    }
}

void HttpAnswerReader::startBody() {
    const int code = m_answer.code;
    // The reset also drops the framing fields, which would otherwise apply to the answer that
    // follows.
    if (code >= 100 && code <= 199) {
        // An interim answer; the real one follows.
        *this = HttpAnswerReader();
    } else if (code == 204 || code == 304) {
        // These codes carry no body, whatever length the headers declare.
        m_state = State::Done;
    } else if (m_chunked) {
        // Tested before the length, so chunks win when an answer declares both.
        m_state = State::ChunkSize;
    } else if (m_transferEncoding || m_lengthInvalid || !m_contentLength) {
        // No usable length is known, so only the closing of the connection can mark the end.
        m_state = State::UntilClose;
    } else if (*m_contentLength == 0) {
        m_state = State::Done;
    } else {
        m_remaining = *m_contentLength;
        m_state = State::Body;
    }
}

void HttpAnswerReader::takeChunkSize(const QByteArray &line) {
    // What follows the semicolon is an extension and is ignored: "1A;name=x" gives 26 bytes.
    const QByteArray sizeText = trimmedText(upTo(line, ';'));
    const auto size = chunkSize(sizeText);
    if (!size) {
        fail(invalidWholeNumberMessage(sizeText));
        return;
    }
    m_remaining = *size;
    // A chunk of size zero ends the data; trailer lines are then skipped up to an empty line.
    m_state = *size == 0 ? State::Trailers : State::ChunkData;
}

void HttpAnswerReader::fail(QString message) {
    m_failure = std::move(message);
    m_state = State::Failed;
}
