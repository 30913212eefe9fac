/*
 * Runs one request of the client to its end and turns the finished signal into a result, with a
 * text in brackets where there was no end or more than one.
 */
#include "tests/support/clientfetch.h"

#include "tests/support/testwait.h"
#include "web/client/httpclient.h"

#include <QSignalSpy>

QByteArray expectedRequest(const QByteArray &target, const QByteArray &host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nAccept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
}

FetchResult fetch(HttpClient &client, const QByteArray &entry) {
    QSignalSpy finished(&client, &HttpClient::finished);
    client.get(entry);
    // The signal may already have come during get(); waiting then would be for a second one.
    if (finished.isEmpty() && !finished.wait(kWaitMs))
        return {false, QStringLiteral("(no end)")};
    if (finished.size() != 1)
        return {false, QStringLiteral("(%1 ends)").arg(finished.size())};
    return {finished.at(0).at(0).toBool(), finished.at(0).at(1).toString()};
}
