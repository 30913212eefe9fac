#include "core/dispatcher.h"

#include "core/urlqueue.h"
#include "web/client/httpclient.h"

Dispatcher::Dispatcher(UrlQueue &queue, HttpClient &client, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
    , m_client(client) {
    connect(&m_client, &HttpClient::finished, this, &Dispatcher::requestEnded);
}

void Dispatcher::dispatchStep() {
    if (m_inFlight)
        return;
    const auto entry = m_queue.takeFirst();
    if (!entry)
        return;
    m_inFlight = true;
    Q_EMIT entryTaken(*entry);
    // At once where the client lives on this thread, else on its own.
    QMetaObject::invokeMethod(&m_client, [client = &m_client, request = *entry] { client->get(request); });
}

void Dispatcher::requestEnded(bool ok, const QString &message) {
    m_inFlight = false;
    if (ok)
        Q_EMIT requestSucceeded();
    else
        Q_EMIT requestFailed(message);
}
