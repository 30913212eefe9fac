#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

class QLocalSocket;

// Gives the answer that goes back for a record; called once, now or later.
using HandOverAnswer = std::function<void(qint32 answer)>;
// Handles a record and answers it when its command ran.
using HandOverRecordHandler =
    std::function<void(quint32 dwData, const QByteArray &block, HandOverAnswer answer)>;
// Handles the attention notification of a second start without arguments: shows
// the window where it can be seen; the answer says whether it could.
using HandOverAttentionHandler = std::function<qint32()>;

// One starting copy's connection to the running instance. Reads its messages
// without ever blocking; a connection that does not complete a message in time
// is dropped, so a silent or broken client holds nothing.
class HandOverConnection final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HandOverConnection)

public:
    static constexpr std::chrono::seconds kMessageTimeLimit{5};

    // Takes the socket over.
    HandOverConnection(QLocalSocket *socket, HandOverRecordHandler handler,
                       HandOverAttentionHandler attentionHandler, QObject *parent = nullptr);

private:
    void readMessages();
    // Tells the sender that its record was read; false when the sender has gone.
    bool acknowledge();
    void handleRecord(quint32 dwData, const QByteArray &block);
    void answer(qint32 answer);
    void close();

    QLocalSocket *m_socket;
    HandOverRecordHandler m_handler;
    HandOverAttentionHandler m_attentionHandler;
    QByteArray m_received;
    QTimer m_timeLimit;
    bool m_recordSeen = false;
    // From a record until its answer: the connection outlives its client meanwhile.
    bool m_handling = false;
    bool m_closed = false;
};
