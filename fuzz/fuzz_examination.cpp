// A text appended to the activity log, and the examination of the new last line.
#include "base/textutil.h"
#include "core/activitylog.h"
#include "core/urlextraction.h"
#include "fuzz/fuzzcheck.h"

#include <QObject>

#include <algorithm>

namespace {

// Bytes outside A to Z, those above 127 included, come back unchanged whatever the locale.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

QByteArray asciiLowered(QByteArray text) {
    for (char &c : text)
        c = asciiLower(c);
    return text;
}

// The replacement done the plain way, to compare with.
QByteArray referenceReplaced(const QByteArray &text, const QByteArray &needle,
                             const QByteArray &replacement) {
    // An empty needle is found at each position without moving the search on, so the loop below
    // would never end.
    if (needle.isEmpty())
        return text;
    // Lowering changes no length, so a position found in the lowered text fits the original too.
    const QByteArray lowText = asciiLowered(text);
    const QByteArray lowNeedle = asciiLowered(needle);
    QByteArray result;
    qsizetype from = 0;
    // The search runs on the lowered copy while the pieces come from the original, which keeps its
    // letter case: "aXbx" with needle "x" and replacement "<>" gives "a<>b<>". Going on behind the
    // match keeps matches apart, so "aaa" with needle "aa" gives "<>a".
    for (qsizetype at = lowText.indexOf(lowNeedle); at >= 0; at = lowText.indexOf(lowNeedle, from)) {
        result += text.mid(from, at - from) + replacement;
        from = at + needle.size();
    }
    return result + text.mid(from);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    // The first byte asks for 0 to 31 bytes of base address, cut to what the input has; the rest
    // is the text.
    const std::size_t baseSize = std::min<std::size_t>(data[0] % 32, size - 1);
    const QByteArray baseAddress = fuzzBytes(data + 1, baseSize);
    const QByteArray text = fuzzBytes(data + 1 + baseSize, size - 1 - baseSize);

    ActivityLog log;
    QByteArray examined;
    int examinations = 0;
    // Connected before the append, so that the signal it sends is counted. The lambda runs within
    // the emit and reads the line while it is the newest.
    QObject::connect(&log, &ActivityLog::lineWritten, [&] {
        examined = log.lastLine();
        ++examinations;
    });
    log.append(text);
    fuzzCheck(examinations == 1 && log.lineCount() == 1, "one append, one line, one examination");
    fuzzCheck(!examined.endsWith('\r') && !examined.endsWith('\n'),
              "the examined line ends in no line break");
    QByteArray expected = text;
    // Only the run of breaks at the end goes; breaks inside stay, so "a\r\nb\r\n\n" becomes
    // "a\r\nb" and still counts as one line.
    while (expected.endsWith('\r') || expected.endsWith('\n'))
        expected.chop(1);
    fuzzCheck(log.lines().constFirst() == expected && examined == expected.left(ActivityLog::kReadLimit),
              "the line is the text without its last line breaks, read up to the limit");

    const QByteArray entry = requestUrlEntry(examined, baseAddress);
    // The check works one way only: a text that holds one of these marks may or may not give an
    // entry.
    if (!examined.contains("GET http://") && !examined.contains("GET https://") &&
        !examined.contains("GET /"))
        fuzzCheck(entry.isEmpty(), "no entry without a request line");
    fuzzCheck(replacedIgnoringCase(text, baseAddress, "<>") == referenceReplaced(text, baseAddress, "<>"),
              "the replacement ignores ASCII letter case only");
    return 0;
}
