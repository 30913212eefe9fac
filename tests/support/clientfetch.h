#pragma once

#include <QByteArray>
#include <QString>

class HttpClient;

// The bytes of the GET request the client sends for a target and host.
QByteArray expectedRequest(const QByteArray &target, const QByteArray &host);

struct FetchResult {
    bool ok = false;
    QString message;
};

// Requests the entry and waits for its one end.
FetchResult fetch(HttpClient &client, const QByteArray &entry);
