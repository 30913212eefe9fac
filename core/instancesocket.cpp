/*
 * Builds the per-user socket path, creating or checking its folder first, and tells whose process
 * sits behind a connected socket. Ownership is judged by effective user id throughout.
 */
#include "core/instancesocket.h"

#include <QCryptographicHash>
#include <QFile>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

QByteArray instanceFolder() {
    return "/tmp/borvane-gw-" + QByteArray::number(::geteuid());
}

bool makePrivateFolder(const QByteArray &path) {
    ::mkdir(path.constData(), 0700); // one that exists already is checked all the same
    struct stat status {};
    // lstat does not follow links, so a link here fails S_ISDIR; the mask 077 refuses 0750 but
    // passes 0700.
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

QString instanceSocketPath(const QString &instanceKey) {
    const QByteArray folder = instanceFolder();
    if (!makePrivateFolder(folder))
        return QString();
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(instanceKey), QCryptographicHash::Sha256);
    // A fixed 32 hex digits keep the path short enough for a socket address, however long the key.
    return QFile::decodeName(folder + "/borvane-gw-" + hash.toHex().left(32));
}

bool peerIsThisUser(qintptr socketDescriptor) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}
