#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QTcpServer>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;

// A web server on loopback for tests. It keeps every byte each connection sends
// and answers each request (up to its empty line) with the next reply scripted
// for that connection; a request without a reply is held unanswered. Requests
// that come while a reply trickles out wait until it is out. Over TLS, only a
// connection whose handshake succeeded counts, and what it receives is decrypted.
class ScriptedHttpServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScriptedHttpServer)

public:
    enum class Then { StayOpen, Close, Reset };
    struct Reply {
        QByteArray bytes;
        Then then = Then::StayOpen;
        // Above zero: the bytes trickle out one at a time, this far apart.
        std::chrono::milliseconds pace{0};
    };
    struct Request {
        int connection;
        QByteArray bytes;
        qint64 arrivedMs; // since the server started
    };

    explicit ScriptedHttpServer(QObject *parent = nullptr);
    // A server that speaks TLS with this configuration.
    explicit ScriptedHttpServer(const QSslConfiguration &tls, QObject *parent = nullptr);

    quint16 port() const { return m_server->serverPort(); }
    // Connections accepted, TLS handshake done or not.
    int acceptedCount() const { return m_accepted; }
    // The replies for the next connection that has none scripted yet.
    void scriptConnection(const QList<Reply> &replies);
    // The reply to every request of a connection without a script.
    void setDefaultReply(const Reply &reply) { m_defaultReply = reply; }

    int connectionCount() const { return int(m_connections.size()); }
    QByteArray received(int connection) const { return m_connections.at(connection).received; }
    bool closedByClient(int connection) const { return m_connections.at(connection).closedByClient; }
    const QList<Request> &requests() const { return m_requests; }

Q_SIGNALS:
    // A request has come whole, before it is answered.
    void requestArrived();

private:
    struct Connection {
        QTcpSocket *socket = nullptr;
        QByteArray received;
        qsizetype answeredUpTo = 0;
        QList<Reply> replies;
        bool scripted = false;
        bool closedByClient = false;
        bool trickling = false;
    };

    void listen();
    void accept();
    void readFrom(int connection);
    void answer(int connection, const Reply &reply);
    void trickle(int connection, const Reply &reply, qsizetype sent);
    void end(int connection, Then then);

    QElapsedTimer m_clock;
    QList<QList<Reply>> m_scripts;
    qsizetype m_nextScript = 0;
    std::optional<Reply> m_defaultReply;
    QList<Connection> m_connections;
    QList<Request> m_requests;
    int m_accepted = 0;
    // Last, so that its connections go before the records they write to.
    std::unique_ptr<QTcpServer> m_server;
};
