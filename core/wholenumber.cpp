/*
 * Turns text into a signed 32-bit number: leading spaces are skipped, then a prefix picks
 * hexadecimal, and anything else is read as decimal. Both parsers return nullopt for bad input,
 * which toWholeNumber turns into an exception.
 */
#include "core/wholenumber.h"

#include "core/gatewayerror.h"
#include "core/textutil.h"

#include <limits>

namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<qint32> parseHex(QByteArrayView digits) {
    // Eight digits fill 32 bits exactly, so the shifts below lose nothing; a bare prefix such as
    // "0x" is refused.
    if (digits.isEmpty() || digits.size() > 8)
        return std::nullopt;
    quint32 value = 0;
    for (char c : digits) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | quint32(digit);
    }
    return qint32(value); // two's complement: "$FFFFFFFF" is -1
}

std::optional<qint32> parseDecimal(QByteArrayView text) {
    bool negative = false;
    if (!text.isEmpty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // Widened before negating, since 2147483648 does not fit qint32: "-2147483648" passes,
    // "2147483648" does not.
    const qint64 limit =
        negative ? -qint64(std::numeric_limits<qint32>::min()) : std::numeric_limits<qint32>::max();
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after each digit, so value cannot overflow qint64 however long the text is.
        if (value > limit)
            return std::nullopt;
    }
    return qint32(negative ? -value : value);
}

} // namespace

std::optional<qint32> parseWholeNumber(const QByteArray &text) {
    QByteArrayView rest(text);
    // Only leading spaces go; a trailing one reaches the digit loop and fails.
    while (!rest.isEmpty() && rest.front() == ' ')
        rest = rest.sliced(1);
    if (rest.startsWith("0x") || rest.startsWith("0X"))
        return parseHex(rest.sliced(2));
    if (rest.startsWith('$') || rest.startsWith('x') || rest.startsWith('X'))
        return parseHex(rest.sliced(1));
    // A sign is taken only here, so "-$10" fails at the "$".
    return parseDecimal(rest);
}

qint32 toWholeNumber(const QByteArray &text) {
    if (const auto value = parseWholeNumber(text))
        return *value;
    throw GatewayError(invalidWholeNumberMessage(text));
}

QString invalidWholeNumberMessage(const QByteArray &text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(displayText(text));
}
