#pragma once

#include "tests/support/testwait.h"

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

// A client of the command web server on loopback that sends raw bytes and keeps
// every byte of the answer. Asynchronous, so the server's commands can run on
// the test's own thread while it waits.
class RawHttpClient final {
public:
    explicit RawHttpClient(quint16 port, const QHostAddress &server = QHostAddress(QHostAddress::LocalHost),
                           const QHostAddress &source = QHostAddress());
    RawHttpClient(const RawHttpClient &) = delete;
    RawHttpClient &operator=(const RawHttpClient &) = delete;

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QByteArray &bytes);
    // Half-closes: the server sees the end of the input and can still answer.
    void shutdownSending();
    // True when the server closed the connection in time.
    bool waitForClose(int timeoutMs = kWaitMs);
    bool isClosed() const { return m_closed; }
    const QByteArray &received() const { return m_received; }
    QTcpSocket &socket() { return m_socket; }

    // The reply to one request: sends it, waits for the close and gives what came.
    static QByteArray exchange(quint16 port, const QByteArray &request);
    // Sends the start and then the filler, 10 MiB in all, as fast as the server takes it, until it
    // answers; gives what came before the close.
    static QByteArray floodReply(quint16 port, const QByteArray &start, char filler);

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_closed = false;
};

// A port that nothing listened on a moment ago, outside the range of the kernel's own choices.
quint16 freeTcpPort();
