#include "tests/support/scriptedhttpserver.h"

#include "tests/support/testwait.h"

#include <QSslServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>

ScriptedHttpServer::ScriptedHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<QTcpServer>()) {
    listen();
}

ScriptedHttpServer::ScriptedHttpServer(const QSslConfiguration &tls, QObject *parent)
    : QObject(parent) {
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    // Its own 5 s would end the handshake of a client that first fills a large store.
    server->setHandshakeTimeout(kWaitMs);
    m_server = std::move(server);
    listen();
}

void ScriptedHttpServer::listen() {
    m_clock.start();
    connect(m_server.get(), &QTcpServer::newConnection, this, [this] { ++m_accepted; });
    // A TLS server hands its connections over once their handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &ScriptedHttpServer::accept);
    QVERIFY2(m_server->listen(QHostAddress::LocalHost), qPrintable(m_server->errorString()));
}

void ScriptedHttpServer::scriptConnection(const QList<Reply> &replies) {
    m_scripts.append(replies);
}

void ScriptedHttpServer::accept() {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The slots capture the index and not a reference, because appending to m_connections can
        // move its elements.
        const int index = int(m_connections.size());
        Connection connection;
        connection.socket = socket;
        if (m_nextScript < m_scripts.size()) {
            connection.replies = m_scripts.at(m_nextScript++);
            connection.scripted = true;
        }
        m_connections.append(connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, index] { readFrom(index); });
        connect(socket, &QTcpSocket::disconnected, this, [this, index] {
            Connection &ended = m_connections[index];
            // end() clears the socket before closing it, so a disconnect that the server began is
            // not counted as the client's.
            if (ended.socket)
                ended.closedByClient = true;
        });
        // Bytes that came before readyRead was connected may raise no further signal, so they are
        // read here.
        readFrom(index);
    }
}

void ScriptedHttpServer::readFrom(int index) {
    Connection &connection = m_connections[index];
    if (!connection.socket)
        return;
    connection.received += connection.socket->readAll();
    while (!connection.trickling) {
        // Starts after the last request taken, so several requests in one read are split: "GET /
        // HTTP/1.1" and its empty line give end 14, and the next search begins at 18.
        const qsizetype end = connection.received.indexOf("\r\n\r\n", connection.answeredUpTo);
        if (end < 0)
            return;
        const QByteArray request =
            connection.received.mid(connection.answeredUpTo, end + 4 - connection.answeredUpTo);
        connection.answeredUpTo = end + 4;
        m_requests.append({index, request, m_clock.elapsed()});
        Q_EMIT requestArrived();
        if (connection.scripted && connection.replies.isEmpty())
            return; // held
        // Without a script or default reply, the empty Reply writes nothing and leaves the
        // connection open.
        answer(index,
               connection.scripted ? connection.replies.takeFirst() : m_defaultReply.value_or(Reply()));
        if (!connection.socket)
            return;
    }
}

void ScriptedHttpServer::answer(int index, const Reply &reply) {
    if (reply.pace > std::chrono::milliseconds(0)) {
        m_connections[index].trickling = true;
        trickle(index, reply, 0);
        return;
    }
    QTcpSocket *socket = m_connections[index].socket;
    socket->write(reply.bytes);
    socket->flush();
    end(index, reply.then);
}

void ScriptedHttpServer::trickle(int index, const Reply &reply, qsizetype sent) {
    Connection &connection = m_connections[index];
    if (sent == reply.bytes.size()) {
        // Cleared before readFrom(), whose loop does not run while it is set.
        connection.trickling = false;
        end(index, reply.then);
        readFrom(index); // the requests that came meanwhile
        return;
    }
    connection.socket->write(reply.bytes.mid(sent, 1));
    connection.socket->flush();
    // The socket is the timer's context, so the chain stops if the socket is deleted. A three-byte
    // reply paced at 10 ms goes out at about 0, 10 and 20 ms, and the step at 30 ms ends it.
    QTimer::singleShot(reply.pace, connection.socket,
                       [this, index, reply, sent] { trickle(index, reply, sent + 1); });
}

void ScriptedHttpServer::end(int index, Then then) {
    if (then == Then::StayOpen)
        return;
    QTcpSocket *socket = std::exchange(m_connections[index].socket, nullptr);
    if (then == Then::Reset) {
        // Lingering for zero seconds makes the close drop unsent data and send a reset.
        const linger abortive{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        socket->abort();
    } else {
        socket->disconnectFromHost();
    }
    // Not deleted directly, as this can run inside the socket's own readyRead signal.
    socket->deleteLater();
}
