/*
 * Converts byte texts to 32-bit numbers strictly: after the blanks, the prefix picks hex or
 * decimal, and one stray byte makes the whole text invalid. The parsers report failure as an empty
 * optional; toWholeNumber turns it into a GatewayError that quotes the input.
 */
#include "base/wholenumber.h"

#include "base/gatewayerror.h"
#include "base/textutil.h"

#include <limits>

namespace {

std::optional<qint32> parseHex(QByteArrayView digits) {
    // Eight digits fill the 32 bits exactly, so the shift below loses none of them.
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
    // One sign at most: "+-5" fails at the second, and "-" alone fails for lack of digits.
    if (!text.isEmpty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text = text.sliced(1);
    }
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not.
    const quint64 limit =
        negative ? quint64(std::numeric_limits<qint32>::max()) + 1 : std::numeric_limits<qint32>::max();
    const std::optional<quint64> value = parseDecimalDigits(text, limit);
    if (!value)
        return std::nullopt;
    // Negated in 64 bits, as 2147483648 does not fit a qint32 before its sign is applied.
    return qint32(negative ? -qint64(*value) : qint64(*value));
}

} // namespace

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<quint64> parseDecimalDigits(QByteArrayView digits, quint64 limit) {
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = quint64(c - '0');
        // Tested before multiplying. With limit 2147483647 and value 214748364, digit 7 allows up
        // to 214748364 and passes; digit 8 allows only 214748363 and fails.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<qint32> parseWholeNumber(const QByteArray &text) {
    QByteArrayView rest(text);
    while (!rest.isEmpty() && rest.front() == ' ')
        rest = rest.sliced(1);
    if (rest.startsWith("0x") || rest.startsWith("0X"))
        return parseHex(rest.sliced(2));
    // The prefix must come first: "-$5" goes to parseDecimal and fails at the "$".
    if (rest.startsWith('$') || rest.startsWith('x') || rest.startsWith('X'))
        return parseHex(rest.sliced(1));
    return parseDecimal(rest);
}

qint32 toWholeNumber(const QByteArray &text) {
    if (const auto value = parseWholeNumber(text))
        return *value;
    throw GatewayError(invalidWholeNumberMessage(text));
}

QString invalidWholeNumberMessage(const QByteArray &text) {
    return QStringLiteral("'%1' is not a valid integer value").arg(displayText(text));
}
