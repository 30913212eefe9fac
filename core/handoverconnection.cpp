#include "core/handoverconnection.h"

#include "core/handoverrecord.h"

#include <QLocalSocket>
#include <QPointer>

HandOverConnection::HandOverConnection(QLocalSocket *socket, HandOverRecordHandler handler,
                                       HandOverAttentionHandler attentionHandler, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handler(std::move(handler))
    , m_attentionHandler(std::move(attentionHandler)) {
    m_socket->setParent(this);
    // Also while a record's command runs, the socket holds at most one message more.
    m_socket->setReadBufferSize(HandOver::kMaxMessageSize);
    m_timeLimit.setSingleShot(true);
    connect(&m_timeLimit, &QTimer::timeout, this, &HandOverConnection::close);
    connect(m_socket, &QLocalSocket::readyRead, this, &HandOverConnection::readMessages);
    connect(m_socket, &QLocalSocket::disconnected, this, &HandOverConnection::close);
    m_timeLimit.start(kMessageTimeLimit);
    readMessages();
}

void HandOverConnection::readMessages() {
    // The record in hand goes first; what came meanwhile is read after it.
    if (m_handling || m_closed)
        return;
    for (;;) {
        // Never more than one message's worth: a client cannot fill memory.
        m_received.append(m_socket->read(HandOver::kMaxMessageSize - m_received.size()));
        const HandOver::Message message = HandOver::readMessage(m_received);
        switch (message.status) {
        case HandOver::Message::Status::NeedMore:
            return;
        case HandOver::Message::Status::Refused:
            close();
            return;
        case HandOver::Message::Status::Attention:
            m_received.remove(0, message.size);
            // After a handed-over command the window stays as it was.
            m_socket->write(
                HandOver::acknowledgementMessage() +
                HandOver::answerMessage(m_recordSeen ? HandOver::kAnswerDone : m_attentionHandler()));
            break;
        case HandOver::Message::Status::Record:
            m_received.remove(0, message.size);
            // Taken only when the sender learns so; one that gave up already is not run.
            if (!acknowledge()) {
                close();
                return;
            }
            handleRecord(message.dwData, message.block);
            if (m_handling || m_closed)
                return;
            break;
        }
    }
}

bool HandOverConnection::acknowledge() {
    m_socket->write(HandOver::acknowledgementMessage());
    return m_socket->flush() && m_socket->state() == QLocalSocket::ConnectedState;
}

void HandOverConnection::handleRecord(quint32 dwData, const QByteArray &block) {
    m_recordSeen = true;
    m_timeLimit.stop(); // the command and its error box take the time they take
    m_handling = true;
    m_handler(dwData, block, [connection = QPointer(this)](qint32 answer) {
        if (connection)
            connection->answer(answer);
    });
}

void HandOverConnection::answer(qint32 answer) {
    m_handling = false;
    if (m_closed) {
        // The client went away while the command waited or ran.
        deleteLater();
        return;
    }
    m_socket->write(HandOver::answerMessage(answer));
    m_timeLimit.start(kMessageTimeLimit);
    // What came meanwhile, read after the answer and never inside the handler.
    QMetaObject::invokeMethod(this, &HandOverConnection::readMessages, Qt::QueuedConnection);
}

void HandOverConnection::close() {
    if (m_closed)
        return;
    m_closed = true;
    m_timeLimit.stop();
    m_socket->abort();
    if (!m_handling)
        deleteLater();
}
