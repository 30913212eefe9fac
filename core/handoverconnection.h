#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QLocalSocket;

// Handles a record and gives the answer that goes back.
using HandOverRecordHandler = std::function<qint32(quint32 dwData, const QByteArray &block)>;

// One starting copy's connection to the running instance. Reads its messages
// without ever blocking; a connection that does not complete a message in time
// is dropped, so a silent or broken client holds nothing.
class HandOverConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HandOverConnection)

public:
    static constexpr std::chrono::seconds kMessageTimeLimit{5};

    // Takes the socket over.
    HandOverConnection(QLocalSocket *socket, HandOverRecordHandler handler, QObject *parent = nullptr);

Q_SIGNALS:
    // An attention notification that no record came before on this connection.
    void attentionRequested();

private:
    void readMessages();
    // Tells the sender that its record was read; false when the sender has gone.
    bool acknowledge();
    void handleRecord(quint32 dwData, const QByteArray &block);
    void close();

    QLocalSocket *m_socket;
    HandOverRecordHandler m_handler;
    QByteArray m_received;
    QTimer m_timeLimit;
    bool m_recordSeen = false;
    // A record's handler may run events; the connection must outlive it.
    bool m_handling = false;
    bool m_closed = false;
};
