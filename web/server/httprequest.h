#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// One request to the command web server, as its handler sees it.
struct HttpRequest {
    QByteArray method;            // in capitals: "GET", "POST" or "HEAD"
    QByteArray target;            // as on the request line (may hold spaces)
    QByteArray host;              // by the Host rule (may be empty)
    QList<QByteArray> parameters; // decoded, untrimmed, in order
    // Every header as "name:value" LF: the name is the text before the line's first
    // colon (all of a line without one), the value the rest without its leading
    // blanks, continuation lines joined with one blank. One block keeps the memory
    // of many tiny headers near the number of bytes that were sent.
    QByteArray headerLines;

    // The value of the first header of that name, in any letter case; empty if none.
    QByteArray header(QByteArrayView name) const;
    // The values of every header of that name, in order.
    QList<QByteArrayView> headerValues(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};
