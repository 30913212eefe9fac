#include "core/instanceclaim.h"

#include "core/instancesocket.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

constexpr std::chrono::milliseconds kLockRetryPause{2};

bool addressOf(const QByteArray &socketPath, sockaddr_un &address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    return true;
}

InstanceConnection::Status statusOf(int error) {
    switch (error) {
    case EAGAIN:
        return InstanceConnection::Status::Busy;
    case ECONNREFUSED:
    case ENOENT:
        return InstanceConnection::Status::Nobody;
    default:
        return InstanceConnection::Status::Failed;
    }
}

// A blocking connect that waits in the kernel, without spinning, for room in a
// full backlog until the deadline; the socket it gives is non-blocking.
InstanceConnection connectWhenRoom(const QByteArray &socketPath, const QDeadlineTimer &deadline) {
    InstanceConnection connection;
    sockaddr_un address;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!addressOf(socketPath, address) || !socket.isValid()) {
        connection.error = errno;
        return connection;
    }
    const qint64 remaining = std::max<qint64>(1, deadline.remainingTime());
    const timeval limit{remaining / 1000, suseconds_t(remaining % 1000 * 1000)};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        connection.error = errno;
        connection.status = statusOf(errno);
        return connection;
    }
    ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK);
    connection.status = InstanceConnection::Status::Connected;
    connection.socket = std::move(socket);
    return connection;
}

// Listens at the socket path, replacing what is there: only called under the lock
// when no server listens.
InstanceClaim listenAt(const QByteArray &socketPath) {
    InstanceClaim claim;
    sockaddr_un address;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(socketPath.constData());
    if (!addressOf(socketPath, address) || !socket.isValid() ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.constData(), 0600) != 0 || ::listen(socket.get(), SOMAXCONN) != 0) {
        claim.error = errno;
        return claim;
    }
    claim.outcome = InstanceClaim::Outcome::First;
    claim.socket = std::move(socket);
    return claim;
}

InstanceClaim instanceAt(InstanceConnection connection) {
    InstanceClaim claim;
    claim.outcome = peerIsThisUser(connection.socket.get()) ? InstanceClaim::Outcome::Instance
                                                            : InstanceClaim::Outcome::Stranger;
    claim.socket = std::move(connection.socket);
    return claim;
}

} // namespace

InstanceConnection connectToInstance(const QByteArray &socketPath) {
    InstanceConnection connection;
    sockaddr_un address;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!addressOf(socketPath, address) || !socket.isValid()) {
        connection.error = errno;
        return connection;
    }
    // A local connect is settled at once: into the backlog, refused, or no room.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        connection.error = errno;
        connection.status = statusOf(errno);
        return connection;
    }
    connection.status = InstanceConnection::Status::Connected;
    connection.socket = std::move(socket);
    return connection;
}

InstanceLock::InstanceLock(const QByteArray &socketPath, const QDeadlineTimer &deadline)
    : m_path(socketPath + ".lock") {
    for (;;) {
        m_file.reset(::open(m_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!m_file.isValid())
            return;
        while (!(m_held = ::flock(m_file.get(), LOCK_EX | LOCK_NB) == 0) && errno == EWOULDBLOCK &&
               !deadline.hasExpired())
            std::this_thread::sleep_for(kLockRetryPause);
        if (!m_held)
            return;
        // A copy that stopped listening may have removed the file meanwhile: lock the one that is there.
        struct stat held {};
        struct stat named {};
        if (::fstat(m_file.get(), &held) == 0 && ::stat(m_path.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return;
        m_held = false;
    }
}

void InstanceLock::removeFile() {
    if (m_held)
        ::unlink(m_path.constData());
}

InstanceClaim claimInstance(const QByteArray &socketPath, const QDeadlineTimer &deadline) {
    for (;;) {
        InstanceConnection connection;
        {
            const InstanceLock lock(socketPath, deadline);
            if (!lock.isHeld()) {
                InstanceClaim claim;
                claim.outcome =
                    deadline.hasExpired() ? InstanceClaim::Outcome::TimedOut : InstanceClaim::Outcome::Failed;
                claim.error = errno;
                return claim;
            }
            connection = connectToInstance(socketPath);
            if (connection.status == InstanceConnection::Status::Nobody)
                return listenAt(socketPath);
        }
        // Waiting for room in the backlog of a stopped instance holds no lock.
        if (connection.status == InstanceConnection::Status::Busy)
            connection = connectWhenRoom(socketPath, deadline);
        switch (connection.status) {
        case InstanceConnection::Status::Connected:
            return instanceAt(std::move(connection));
        case InstanceConnection::Status::Busy: {
            InstanceClaim claim;
            claim.outcome = InstanceClaim::Outcome::TimedOut;
            return claim;
        }
        case InstanceConnection::Status::Nobody:
            continue; // the instance ended while this copy waited: decide again
        case InstanceConnection::Status::Failed: {
            InstanceClaim claim;
            claim.error = connection.error;
            return claim;
        }
        }
    }
}
