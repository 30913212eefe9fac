#include "core/urlextraction.h"

#include "base/textutil.h"

QByteArray requestUrlEntry(const QByteArray &line, const QByteArray &baseAddress) {
    QByteArray entry;
    if (line.contains("GET http://"))
        entry = replacedIgnoringCase(line, "GET http://", "http://");
    else if (line.contains("GET /"))
        entry = replacedIgnoringCase(line, "GET /", baseAddress);
    if (entry.isEmpty())
        return {};
    return replacedIgnoringCase(entry, " HTTP/1.0", {});
}
