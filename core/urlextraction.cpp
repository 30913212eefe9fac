#include "core/urlextraction.h"

#include "base/textutil.h"

QByteArray requestUrlEntry(const QByteArray &line, const QByteArray &baseAddress) {
    QByteArray entry;
    if (line.contains("GET http://") || line.contains("GET https://")) {
        // Neither form can match across the other's replacement, so two passes do what one would.
        entry = replacedIgnoringCase(replacedIgnoringCase(line, "GET https://", "https://"), "GET http://",
                                     "http://");
    } else if (line.contains("GET /")) {
        entry = replacedIgnoringCase(line, "GET /", baseAddress);
    }
    if (entry.isEmpty())
        return {};
    return replacedIgnoringCase(entry, " HTTP/1.0", {});
}
