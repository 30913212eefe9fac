/*
 * Trims, decodes, shortens and replaces in byte texts that may not be valid UTF-8. Lengths and
 * positions count bytes, and decoding to QString comes last.
 */
#include "base/textutil.h"

#include <QStringDecoder>

namespace {

bool isTrimmable(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

qsizetype indexOfIgnoringCase(QByteArrayView text, QByteArrayView needle, qsizetype from) {
    for (qsizetype at = from; at + needle.size() <= text.size(); ++at) {
        // Compared by length: a NUL byte ends neither text.
        if (text.sliced(at, needle.size()).compare(needle, Qt::CaseInsensitive) == 0)
            return at;
    }
    return -1;
}

} // namespace

QByteArray trimmedText(const QByteArray &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text[begin]))
        ++begin;
    while (end > begin && isTrimmable(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

QString displayText(const QByteArray &bytes) {
    // Stateless makes a character left incomplete at the end an error, so such bytes fall back to
    // Latin-1 as a whole.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

QString cutDisplayText(const QByteArray &bytes, qsizetype maxBytes) {
    if (bytes.size() <= maxBytes)
        return displayText(bytes);
    qsizetype cut = maxBytes;
    // bytes[cut] is the first byte left out; while it continues a character, the cut moves back,
    // at most three times as UTF-8 uses up to four bytes. With "ab", 0xC3, 0xA9 and a limit of 3,
    // the cut moves to 2.
    for (int back = 0; back < 3 && isUtf8Continuation(bytes[cut]); ++back)
        --cut;
    return displayText(bytes.first(cut)) + QStringLiteral(" \u2026 [line cut: %1 bytes]").arg(bytes.size());
}

QByteArray replacedIgnoringCase(const QByteArray &text, const QByteArray &needle,
                                const QByteArray &replacement) {
    // An empty needle would match without moving from forward, and the loop would not end.
    if (needle.isEmpty())
        return text;
    QByteArray result;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = indexOfIgnoringCase(text, needle, from);
        if (at < 0)
            break;
        result += QByteArrayView(text).sliced(from, at - from);
        result += replacement;
        from = at + needle.size();
    }
    result += QByteArrayView(text).sliced(from);
    return result;
}
