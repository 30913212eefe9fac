/*
 * Answers both questions by trying to connect to the socket and reading the status of the attempt.
 */
#include "tests/support/instancelookup.h"

#include "core/instanceclaim.h"
#include "core/instancesocket.h"

#include <QFile>

bool instanceListensAt(const QString &socketPath) {
    // Kept in a variable so that the socket is still open when its peer is checked.
    const InstanceConnection connection = connectToInstance(QFile::encodeName(socketPath));
    return connection.status == InstanceConnection::Status::Connected &&
           peerIsThisUser(connection.socket.get());
}

// Busy counts as held too, and the peer's user is not asked.
bool instanceSocketHeld(const QString &socketPath) {
    const InstanceConnection::Status status = connectToInstance(QFile::encodeName(socketPath)).status;
    return status == InstanceConnection::Status::Connected || status == InstanceConnection::Status::Busy;
}
