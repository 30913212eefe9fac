#pragma once

#include "web/server/httprequest.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The name of the server software in the "Server" header.
inline constexpr char kServerSoftware[] = "BorvaneGW";

// The text with & < > " ' written as character references; other bytes as they are.
QByteArray escapedMarkup(QByteArrayView text);

// The page of a served request, echoing its method, host and parameters (escaped).
QByteArray replyPage(const HttpRequest &request);

// The status line, with the reason phrase of the status, and the three headers (and Retry-After
// when given), up to and including the empty line.
QByteArray replyHeader(int status, qsizetype contentLength, std::optional<int> retryAfterSeconds = {});

// A short page that says why a request is refused (403, 413, 431, 503).
QByteArray refusalPage(int status, QByteArrayView why);

// The body of the 500 reply: the failed command's message, escaped.
QByteArray failurePage(const QString &message);
