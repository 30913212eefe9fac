#include "core/handoverlistener.h"

#include "core/instanceclaim.h"
#include "core/instancesocket.h"

#include <QFile>
#include <QLocalSocket>

namespace {

constexpr std::chrono::seconds kCloseLockWait{5};

} // namespace

HandOverListener::HandOverListener(HandOverRecordHandler handler, HandOverAttentionHandler attentionHandler,
                                   QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_attentionHandler(std::move(attentionHandler)) {
    connect(&m_server, &QLocalServer::newConnection, this, &HandOverListener::acceptConnections);
}

HandOverListener::~HandOverListener() {
    if (!m_server.isListening())
        return;
    // Made before close(), which clears the server name. Without the lock after five seconds the
    // server still closes, but removeFile() leaves the lock file alone.
    InstanceLock lock(QFile::encodeName(m_server.fullServerName()), QDeadlineTimer(kCloseLockWait));
    m_server.close();
    lock.removeFile();
}

bool HandOverListener::listen(FileDescriptor socket) {
    if (!socket.isValid())
        return false;
    if (m_server.listen(socket.get())) {
        // Given up only once the server has taken the descriptor; after a failure it still belongs
        // to the parameter.
        socket.release();
        return true;
    }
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
        new HandOverConnection(socket, m_handler, m_attentionHandler, this);
    }
}
