#include "web/server/httprequest.h"

#include <optional>

namespace {

// Where the value of the first header of that name begins in headerLines, looking from `from`.
std::optional<qsizetype> valueStart(QByteArrayView lines, QByteArrayView name, qsizetype from = 0) {
    for (qsizetype at = from; at < lines.size();) {
        const qsizetype end = lines.indexOf('\n', at);
        const QByteArrayView line = lines.sliced(at, end - at);
        const qsizetype colon = line.indexOf(':');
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

QList<QByteArrayView> HttpRequest::headerValues(QByteArrayView name) const {
    QList<QByteArrayView> values;
    for (std::optional<qsizetype> start = valueStart(headerLines, name); start;) {
        const qsizetype end = headerLines.indexOf('\n', *start);
        values.append(QByteArrayView(headerLines).sliced(*start, end - *start));
        start = valueStart(headerLines, name, end + 1);
    }
    return values;
}

bool HttpRequest::hasHeader(QByteArrayView name) const {
    return valueStart(headerLines, name).has_value();
}
