// A text from the window or the settings file taken as a whole number.
#include "base/gatewayerror.h"
#include "base/wholenumber.h"
#include "fuzz/fuzzcheck.h"

#include <charconv>
#include <cstring>

namespace {

// The conversion done with the standard library, to compare with.
std::optional<qint32> referenceWholeNumber(QByteArrayView text) {
    // Leading spaces are dropped, but not tabs; a space after the number stays and makes the
    // conversion fail at the end check.
    while (text.startsWith(' '))
        text = text.sliced(1);
    int base = 10;
    // One prefix at most is taken: "$x1" leaves "x1", which is no hexadecimal number and is
    // refused.
    for (const char *prefix : {"0x", "0X", "$", "x", "X"}) {
        if (text.startsWith(prefix)) {
            text = text.sliced(qsizetype(std::strlen(prefix)));
            base = 16;
            break;
        }
    }
    // std::from_chars takes no leading plus, so a single one is removed by hand, for decimal
    // numbers only.
    const bool plus = base == 10 && text.startsWith('+');
    if (plus)
        text = text.sliced(1);
    const char *first = text.data();
    const char *last = first + text.size();
    // Without the last test "+-5" would lose its plus and read as -5.
    if (text.isEmpty() || text.front() == '+' || (plus && text.front() == '-'))
        return std::nullopt;
    if (base == 16) {
        // Read unsigned so that eight digits can fill all 32 bits: "$FFFFFFFF" becomes -1. The
        // length test also refuses nine digits whose value would fit, such as "$000000001".
        quint32 value = 0;
        const auto [end, error] = std::from_chars(first, last, value, 16);
        if (error != std::errc() || end != last || text.size() > 8)
            return std::nullopt;
        return qint32(value);
    }
    qint32 value = 0;
    const auto [end, error] = std::from_chars(first, last, value, 10);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// No sign or space is accepted, and a value equal to the limit still passes. An overflow of 64
// bits comes back as an error from std::from_chars.
std::optional<quint64> referenceDecimalDigits(QByteArrayView digits, quint64 limit) {
    quint64 value = 0;
    const char *last = digits.data() + digits.size();
    const auto [end, error] = std::from_chars(digits.data(), last, value, 10);
    if (digits.isEmpty() || digits.front() == '-' || error != std::errc() || end != last || value > limit)
        return std::nullopt;
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray text = fuzzBytes(data, size);
    const std::optional<qint32> value = parseWholeNumber(text);
    fuzzCheck(value == referenceWholeNumber(text), "the conversion reads as the standard library does");
    try {
        // A broken property aborts instead of throwing, so the catch below sees only what
        // toWholeNumber throws, which is right only when there is no value.
        fuzzCheck(toWholeNumber(text) == value, "toWholeNumber gives the value");
    } catch (const GatewayError &error) {
        fuzzCheck(!value && error.message() == invalidWholeNumberMessage(text),
                  "toWholeNumber fails with the message");
    }

    if (size < sizeof(quint64))
        return 0;
    // The first eight bytes serve twice: as part of the text above and as the limit here. They are
    // copied because data need not be aligned for a quint64; an input of exactly eight leaves no
    // digits.
    quint64 limit = 0;
    std::memcpy(&limit, data, sizeof limit);
    const QByteArrayView digits = QByteArrayView(text).sliced(sizeof limit);
    fuzzCheck(parseDecimalDigits(digits, limit) == referenceDecimalDigits(digits, limit),
              "the digits read as the standard library does, up to the limit");
    return 0;
}
