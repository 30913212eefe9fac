/*
 * Finds headers by scanning the block of lines anew on each call; the first match wins.
 */
#include "web/server/httprequest.h"

#include <optional>

namespace {

// Where the value of the first header of that name begins, in headerLines.
std::optional<qsizetype> valueStart(QByteArrayView lines, QByteArrayView name) {
    for (qsizetype at = 0; at < lines.size();) {
        // Relies on every line having a colon and a closing LF; a search that returned -1 would
        // make the slice invalid.
        const qsizetype end = lines.indexOf('\n', at);
        const QByteArrayView line = lines.sliced(at, end - at);
        const qsizetype colon = line.indexOf(':');
        // For "Host:a" at 0 the colon is at 4 and the value starts at 5.
        if (line.first(colon).compare(name, Qt::CaseInsensitive) == 0)
            return at + colon + 1;
        at = end + 1;
    }
    return std::nullopt;
}

} // namespace

// An empty result may also be a header with an empty value; hasHeader() tells them apart.
QByteArray HttpRequest::header(QByteArrayView name) const {
    const std::optional<qsizetype> start = valueStart(headerLines, name);
    if (!start)
        return {};
    return headerLines.sliced(*start, headerLines.indexOf('\n', *start) - *start);
}

bool HttpRequest::hasHeader(QByteArrayView name) const {
    return valueStart(headerLines, name).has_value();
}
