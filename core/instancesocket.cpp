#include "core/instancesocket.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only this user may list or enter it: its own, a real folder (no link), closed to group and others.
bool isPrivateFolder(const QByteArray &path) {
    struct stat status {};
    return ::lstat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

QByteArray socketFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.startsWith('/') && isPrivateFolder(runtime))
        return runtime;
    const QByteArray own =
        QFile::encodeName(QDir::tempPath()) + "/borvane-gw-" + QByteArray::number(::geteuid());
    ::mkdir(own.constData(), 0700); // one that exists already is checked all the same
    return isPrivateFolder(own) ? own : QByteArray();
}

} // namespace

QString instanceSocketPath(const QString &instanceKey) {
    const QByteArray folder = socketFolder();
    if (folder.isEmpty())
        return QString();
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(instanceKey), QCryptographicHash::Sha256);
    return QFile::decodeName(folder + "/borvane-gw-" + hash.toHex().left(32));
}

InstanceLookup lookUpInstance(const QString &socketPath) {
    InstanceLookup found;
    if (socketPath.isEmpty())
        return found;
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(socketPath);
    // A local connect is settled at once: connected, refused (stale) or no socket.
    if (!socket->waitForConnected(-1))
        return found;
    found.held = true;
    if (peerIsThisUser(socket->socketDescriptor()))
        found.instance = std::move(socket);
    return found;
}

bool peerIsThisUser(qintptr socketDescriptor) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::geteuid();
}
