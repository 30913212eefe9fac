#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class HttpClient;
class UrlQueue;

// Takes the queued entries one at a time and has them requested. A step while a
// request is in flight does nothing, so there is never a second request and a
// missed step is not made up.
class Dispatcher final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Dispatcher)

public:
    Dispatcher(UrlQueue &queue, HttpClient &client, QObject *parent = nullptr);

    void dispatchStep();
    bool isRequestInFlight() const { return m_inFlight; }

Q_SIGNALS:
    // An entry was taken from the queue and is being requested.
    void entryTaken(const QByteArray &entry);
    void requestFailed(const QString &message);
    void requestSucceeded();

private:
    void requestEnded(bool ok, const QString &message);

    UrlQueue &m_queue;
    HttpClient &m_client;
    bool m_inFlight = false;
};
