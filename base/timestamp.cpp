/*
 * Writes time stamps with strftime and finds them again by formatting and comparing, so both need
 * the same locale and time zone.
 */
#include "base/timestamp.h"

namespace {

QByteArray formatted(const char *format, const std::tm &local) {
    char buffer[128];
    // A result too long for the buffer gives length 0 and so an empty text.
    const std::size_t length = std::strftime(buffer, sizeof buffer, format, &local);
    return QByteArray(buffer, qsizetype(length));
}

} // namespace

QByteArray timestampText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    QByteArray text = formatted("%x", local);
    if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec != 0)
        text += ' ' + formatted("%X", local);
    return text;
}

QByteArray timestampText() {
    return timestampText(std::time(nullptr));
}

QByteArray textAfterTimestamp(const QByteArray &line) {
    const std::time_t now = std::time(nullptr);
    // The later second goes first: the date-only stamp of midnight also begins a line stamped
    // 00:00:01.
    for (const std::time_t when : {now, now - 1}) {
        const QByteArray stamp = timestampText(when) + ' ';
        if (line.startsWith(stamp))
            return line.mid(stamp.size());
    }
    return line;
}
