/*
 * Turns a request's raw target and body into its list of parameters. The text is chosen first,
 * then cut at each "&", and only then is each piece decoded, so an escaped "%26" stays inside its
 * parameter instead of splitting it.
 */
#include "web/server/requestparameters.h"

#include "base/wholenumber.h"

#include <algorithm>

namespace {

constexpr qsizetype kEscapeDigits = 2;

char plusAsBlank(char c) {
    return c == '+' ? ' ' : c;
}

// The byte of the hex digits after a "%", or 0 when they are no hex number.
int escapedByte(QByteArrayView digits) {
    int value = 0;
    for (char c : digits) {
        const int digit = hexDigitValue(plusAsBlank(c));
        if (digit < 0)
            return 0;
        // "41" gives 4 * 16 + 1 = 65, the letter A; two digits reach 255 at most, which fits one
        // byte.
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

QByteArray parameterText(QByteArrayView target, QByteArrayView body) {
    const qsizetype question = target.indexOf('?');
    const QByteArrayView query = question < 0 ? QByteArrayView() : target.sliced(question + 1);
    if (query.isEmpty())
        return body.toByteArray();
    if (body.isEmpty())
        return query.toByteArray();
    // CR LF does not split parameters: body "a&b" with query "c&d" gives three, the middle one
    // being "b", CR LF, "c".
    return body.toByteArray() + "\r\n" + query.toByteArray();
}

qsizetype parameterCount(QByteArrayView text) {
    return text.isEmpty() ? 0 : std::count(text.begin(), text.end(), '&') + 1;
}

QList<QByteArray> decodedParameters(QByteArrayView text) {
    QList<QByteArray> parameters;
    if (text.isEmpty())
        return parameters;
    parameters.reserve(parameterCount(text));
    qsizetype from = 0;
    for (;;) {
        const qsizetype amp = text.indexOf('&', from);
        const qsizetype end = amp < 0 ? text.size() : amp;
        parameters.append(decodedParameter(text.sliced(from, end - from)));
        if (amp < 0)
            return parameters;
        // After a trailing "&" this equals the text's size, and the next turn appends an empty
        // piece, in step with parameterCount.
        from = amp + 1;
    }
}

QByteArray decodedParameter(QByteArrayView piece) {
    QByteArray decoded;
    decoded.reserve(piece.size());
    for (qsizetype at = 0; at < piece.size();) {
        // The bytes up to the next plus or percent sign go in as they are, at once.
        const qsizetype plainEnd =
            std::find_if(piece.begin() + at, piece.end(), [](char c) { return c == '%' || c == '+'; }) -
            piece.begin();
        decoded.append(piece.sliced(at, plainEnd - at));
        if (plainEnd == piece.size())
            break;
        at = plainEnd + 1;
        if (piece[plainEnd] == '+') {
            decoded.append(' ');
            continue;
        }
        const QByteArrayView digits = piece.sliced(at, std::min(kEscapeDigits, piece.size() - at));
        // The characters are used up even when they are no hex number: "%%41" loses "%%4" and
        // leaves "1".
        at += digits.size();
        // Zero stands for both a bad escape and "%00", so neither adds a byte.
        if (const int byte = escapedByte(digits); byte > 0)
            decoded.append(char(byte));
    }
    return decoded;
}
