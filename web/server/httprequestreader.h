#pragma once

#include "web/server/httprequest.h"

#include <QByteArray>
#include <QByteArrayView>

// Reads one request from a connection's bytes as they arrive. It keeps only the
// line being read, the headers and the body, and looks at every byte once, so a
// client that sends one byte at a time costs no more than one that sends all.
class HttpRequestReader final {
public:
    static constexpr qsizetype kMaxHeadSize = 64 * 1024; // request line and headers, line ends included
    static constexpr qsizetype kMaxBodySize = 1024 * 1024;
    static constexpr qsizetype kMaxParameters = 1000;

    enum class Status {
        NeedMore,          // keep reading
        Complete,          // request() is whole; bytes after it are ignored (one request per connection)
        Dropped,           // close without a reply (no space, bad method, non-Basic Authorization,
                           // input ended before the request was whole)
        HeadersTooLarge,   // reply 431: request line and headers over kMaxHeadSize
        BodyTooLarge,      // reply 413: body over kMaxBodySize
        TooManyParameters, // reply 413: over kMaxParameters parameters
    };

    Status feed(QByteArrayView bytes);
    // The client closed its sending side: a POST without a length ends here.
    Status endOfInput();
    Status status() const { return m_status; }
    // Whole after Complete; after a refusal `method` is set when it was read.
    const HttpRequest &request() const { return m_request; }
    // The memory its buffers hold.
    qint64 heldBytes() const;

    // The reply status of a refusal by a bound (431 or 413); 0 for the other statuses.
    static int replyStatus(Status status);
    // Why a bound refused the request, for its reply page and the log.
    static QByteArray refusalReason(Status status);

    // One connection's whole input at once, for fuzzing: the status after all of
    // bytes and, when endOfInput, after the client closed its sending side.
    static Status readAll(QByteArrayView bytes, bool endOfInput);

private:
    enum class Part { RequestLine, Headers, Body, BodyUntilEnd };

    qsizetype takeHeadBytes(QByteArrayView bytes);
    qsizetype takeBodyBytes(QByteArrayView bytes);
    void checkMethodSoFar();
    void takeRequestLine(const QByteArray &line);
    void takeHeaderLine(const QByteArray &line);
    void checkAuthorization();
    bool cutLineDropsRequest() const;
    void finishHead();
    void finishRequest();

    Status m_status = Status::NeedMore;
    Part m_part = Part::RequestLine;
    QByteArray m_line;
    qsizetype m_headSize = 0;
    bool m_methodChecked = false;
    qsizetype m_nameStart = 0; // of the last header in m_request.headerLines
    qsizetype m_valueStart = 0;
    qsizetype m_bodyRemaining = 0;
    QByteArray m_body;
    HttpRequest m_request;
};
