#include "web/server/replypage.h"

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 403:
        return "Forbidden";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    // A status not listed gets an empty phrase; the blank before it stays in the status line.
    default:
        return {};
    }
}

} // namespace

QByteArray escapedMarkup(QByteArrayView text) {
    QByteArray escaped;
    // Enough when nothing needs escaping; otherwise the text grows, as "a<b" goes from 3 bytes to
    // 6.
    escaped.reserve(text.size());
    // Going byte by byte keeps UTF-8 whole, since the bytes of its longer characters are all above
    // 127.
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QByteArray replyPage(const HttpRequest &request) {
    QByteArray page = "<html><head><title>BorvaneGW Response</title></head><body>Command: ";
    page += escapedMarkup(request.method);
    page += "<br />Host: ";
    page += escapedMarkup(request.host);
    page += "<br />Params: ";
    for (const QByteArray &parameter : request.parameters)
        page += escapedMarkup(parameter) + "\r\n";
    page += "</body></html>";
    return page;
}

QByteArray replyHeader(int status, qsizetype contentLength, std::optional<int> retryAfterSeconds) {
    QByteArray header = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    header += QByteArray("Server: ") + kServerSoftware + "\r\n";
    header += "Content-Type: text/html\r\n";
    header += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    if (retryAfterSeconds)
        header += "Retry-After: " + QByteArray::number(*retryAfterSeconds) + "\r\n";
    header += "\r\n";
    return header;
}

QByteArray refusalPage(int status, QByteArrayView why) {
    const QByteArray title = QByteArray::number(status) + ' ' + reasonPhrase(status);
    return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><p>" +
           escapedMarkup(why) + "</p></body></html>";
}

QByteArray failurePage(const QString &message) {
    return escapedMarkup(message.toUtf8());
}
