/*
 * Decides whether a starting copy becomes the listening instance or talks to one that already
 * listens. claimInstance takes the lock file next to the socket, tries to connect and, when nobody
 * answers, listens there before letting the lock go. A full backlog is waited for without the
 * lock, and if the instance ends meanwhile the whole decision starts over. The lock is advisory,
 * so it only works because copies that create or remove the socket file go through InstanceLock.
 */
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
    // The path must leave room for a zero byte, which the clearing above has already put there.
    if (socketPath.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, socketPath.constData(), socketPath.size());
    return true;
}

InstanceConnection::Status statusOf(int error) {
    switch (error) {
    // A full backlog gives this at once on a non-blocking socket, and after the send timeout on a
    // blocking one.
    case EAGAIN:
        return InstanceConnection::Status::Busy;
    // Either a socket file is left over with no listener behind it, or there is no file at all.
    // Both mean that the place is free to claim.
    case ECONNREFUSED:
    case ENOENT:
        return InstanceConnection::Status::Nobody;
    default:
        return InstanceConnection::Status::Failed;
    }
}

// A connect that, with time left before the deadline, waits in the kernel (without
// spinning) for room in a full backlog; the socket it gives is non-blocking.
InstanceConnection connectWithin(const QByteArray &socketPath, const QDeadlineTimer &roomDeadline) {
    InstanceConnection connection;
    // Read once, so that the socket's mode, its timeout and the later switch to non-blocking all
    // follow the same decision.
    const qint64 wait = roomDeadline.remainingTime();
    sockaddr_un address;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait > 0 ? 0 : SOCK_NONBLOCK), 0));
    if (!addressOf(socketPath, address) || !socket.isValid()) {
        connection.error = errno;
        return connection;
    }
    if (wait > 0) {
        // Linux applies the send timeout to a local connect as well. A wait of 1500 ms becomes 1 s
        // and 500000 µs.
        const timeval limit{wait / 1000, suseconds_t(wait % 1000 * 1000)};
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    // Without a wait a local connect is settled at once: into the backlog, refused, or no room.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        connection.error = errno;
        connection.status = statusOf(errno);
        return connection;
    }
    if (wait > 0)
        ::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK);
    connection.status = InstanceConnection::Status::Connected;
    connection.socket = std::move(socket);
    return connection;
}

InstanceClaim claimOf(InstanceClaim::Outcome outcome, int error = 0) {
    InstanceClaim claim;
    claim.outcome = outcome;
    claim.error = error;
    return claim;
}

// Listens at the socket path, replacing what is there: only called under the lock
// when no server listens.
InstanceClaim listenAt(const QByteArray &socketPath) {
    sockaddr_un address;
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(socketPath.constData());
    // The old file has to be gone first, since bind fails on an existing name. The mode is set
    // before listen, so nobody can connect while the file still has the permissions bind gave it.
    if (!addressOf(socketPath, address) || !socket.isValid() ||
        ::bind(socket.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.constData(), 0600) != 0 || ::listen(socket.get(), SOMAXCONN) != 0)
        return claimOf(InstanceClaim::Outcome::Failed, errno);
    InstanceClaim claim = claimOf(InstanceClaim::Outcome::First);
    claim.socket = std::move(socket);
    return claim;
}

// The socket goes along in both outcomes; the caller tells by the outcome whose process is at the
// other end.
InstanceClaim instanceAt(InstanceConnection connection) {
    InstanceClaim claim = claimOf(peerIsThisUser(connection.socket.get()) ? InstanceClaim::Outcome::Instance
                                                                          : InstanceClaim::Outcome::Stranger);
    claim.socket = std::move(connection.socket);
    return claim;
}

} // namespace

InstanceConnection connectToInstance(const QByteArray &socketPath) {
    return connectWithin(socketPath, QDeadlineTimer(0));
}

InstanceLock::InstanceLock(const QByteArray &socketPath, const QDeadlineTimer &deadline)
    : m_path(socketPath + ".lock") {
    for (;;) {
        // Opened anew in each round, because the name may lead to a different file by then. The
        // reset also closes the previous descriptor, which drops a lock held on a removed file.
        m_file.reset(::open(m_path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!m_file.isValid())
            return;
        // The lock is tried at least once, even with an expired deadline. An error other than a
        // lock held elsewhere ends the waiting early.
        while (!(m_held = ::flock(m_file.get(), LOCK_EX | LOCK_NB) == 0) && errno == EWOULDBLOCK &&
               !deadline.hasExpired())
            std::this_thread::sleep_for(kLockRetryPause);
        if (!m_held)
            return;
        // A copy that stopped listening may have removed the file meanwhile: lock the one that is there.
        struct stat held {};
        // Device and inode tell whether the name still leads to the locked file. Otherwise this
        // copy could hold the removed file while another locks a new one of the same name, and
        // both would believe they are alone.
        struct stat named {};
        if (::fstat(m_file.get(), &held) == 0 && ::stat(m_path.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return;
        m_held = false;
    }
}

// Must run while the lock is held: a copy waiting on the old file then gets its lock, sees that
// the name is gone or leads elsewhere, and opens again.
void InstanceLock::removeFile() {
    if (m_held)
        ::unlink(m_path.constData());
}

InstanceClaim claimInstance(const QByteArray &socketPath, const QDeadlineTimer &deadline) {
    for (;;) {
        InstanceConnection connection;
        {
            // Covers both the connect and the listen, so two copies starting together cannot both
            // find nobody and replace each other's socket.
            const InstanceLock lock(socketPath, deadline);
            if (!lock.isHeld())
                return deadline.hasExpired() ? claimOf(InstanceClaim::Outcome::TimedOut)
                                             : claimOf(InstanceClaim::Outcome::Failed, errno);
            // Never waits, so the lock is held only briefly even when the instance is not
            // accepting.
            connection = connectToInstance(socketPath);
            // The socket is listening before the lock's destructor runs, so the next copy to get
            // the lock can connect to it.
            if (connection.status == InstanceConnection::Status::Nobody)
                return listenAt(socketPath);
        }
        // Waiting for room in the backlog of a stopped instance holds no lock.
        if (connection.status == InstanceConnection::Status::Busy)
            connection = connectWithin(socketPath, deadline);
        switch (connection.status) {
        case InstanceConnection::Status::Connected:
            return instanceAt(std::move(connection));
        case InstanceConnection::Status::Busy:
            return claimOf(InstanceClaim::Outcome::TimedOut);
        case InstanceConnection::Status::Nobody:
            continue; // the instance ended while this copy waited: decide again
        case InstanceConnection::Status::Failed:
            return claimOf(InstanceClaim::Outcome::Failed, connection.error);
        }
    }
}
