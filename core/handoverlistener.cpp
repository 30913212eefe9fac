#include "core/handoverlistener.h"

#include "core/instancesocket.h"

#include <QLocalSocket>

HandOverListener::HandOverListener(HandOverRecordHandler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler)) {
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &HandOverListener::acceptConnections);
}

bool HandOverListener::listen(const QString &socketPath) {
    // Listening with an access option replaces whatever socket is there, a live one too.
    if (socketPath.isEmpty() || lookUpInstance(socketPath).held)
        return false;
    if (m_server.listen(socketPath))
        return true;
    qWarning("Second starts cannot hand over to this copy: %s", qPrintable(m_server.errorString()));
    return false;
}

void HandOverListener::acceptConnections() {
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        if (!peerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new HandOverConnection(socket, m_handler, this);
        connect(connection, &HandOverConnection::attentionRequested, this,
                &HandOverListener::attentionRequested);
    }
}
