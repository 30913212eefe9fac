#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// The web side of the soak: one numbered board command at a time to the
// gateway's web server, at a steady pace, each on its own connection.
class SoakCommands final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SoakCommands)

public:
    struct Sent {
        bool deliverable;      // the board's terminal was plugged and open when it was sent
        bool answered = false; // a 200 reply that echoes it
    };

    SoakCommands(quint16 port, int intervalMs);

    static QByteArray commandText(qint64 number);

    void setSending(bool on) { m_sending = on; }
    // Commands sent from now on count as deliverable, or not.
    void setDeliverable(bool on) { m_deliverable = on; }
    bool idle() const { return m_socket == nullptr; }
    const QList<Sent> &sent() const { return m_sent; }

private:
    void sendNext();
    void finish();

    const quint16 m_port;
    QTimer m_pace;
    QTimer m_limit;
    bool m_sending = false;
    bool m_deliverable = false;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_reply;
    QList<Sent> m_sent;
};
