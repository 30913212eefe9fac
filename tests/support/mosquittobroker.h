#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real Mosquitto broker of the test's own on a free loopback port, from a
// configuration it writes into a temporary folder: anonymous clients allowed,
// subscriptions and queued messages kept across a restart, no bound on what it
// queues for a subscriber. With a certificate name from tests/data/tls, the
// listener speaks TLS with that certificate; the test's own clients verify the
// "server" one and reach the broker on a plain listener of its own beside any other.
// Stopped by its process id.
class MosquittoBroker final {
public:
    explicit MosquittoBroker(const QString &certificate = QString());
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Starts it (again, on the same port) and waits until it takes connections.
    bool start();
    // SIGTERM, and waits for its end: it saves what it holds, as a broker that is shut down does.
    bool stop();
    quint16 port() const { return m_port; }
    // The Broker setting that reaches it: 127.0.0.1 for plain, localhost for TLS, unless a host is named.
    QByteArray url(const QByteArray &host = {}) const;
    // What mosquitto_sub and mosquitto_pub need to reach it.
    QStringList clientArguments() const;

private:
    QTemporaryDir m_dir;
    QString m_certificate;
    quint16 m_port;
    quint16 m_clientPort; // where clientArguments() lead
    QProcess m_process;
};
