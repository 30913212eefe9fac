#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>

class QSocketNotifier;

// Opens a TCP connection without blocking, trying the addresses in turn, with the
// system's own connect time-out. A failure reports the errno of the last attempt,
// which QTcpSocket would have turned into a text.
class TcpConnector final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TcpConnector)

public:
    explicit TcpConnector(QObject *parent = nullptr);
    ~TcpConnector() override;

    // Ends in connected() or failed(), never before it returns.
    void connectTo(const QList<QHostAddress> &addresses, quint16 port);
    // Drops an attempt under way; no signal follows.
    void abort();

Q_SIGNALS:
    // The descriptor now belongs to the receiver.
    void connected(int descriptor);
    void failed(int errnoCode);

private:
    void tryNext();
    void attemptEnded();
    void giveUpAttempt(int errnoCode);

    QList<QHostAddress> m_addresses;
    quint16 m_port = 0;
    int m_descriptor = -1;
    int m_lastError = 0;
    QSocketNotifier *m_notifier = nullptr;
    QTimer m_start; // a child, so that it moves with the connector to another thread
};
