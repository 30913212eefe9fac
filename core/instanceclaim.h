#pragma once

#include "base/filedescriptor.h"

#include <QByteArray>
#include <QDeadlineTimer>

// Which copy of a program file is the instance. The look-up and the start of
// listening happen under a lock of the socket's, so two copies started at the
// same moment cannot both find no instance; a stale socket left by a crashed
// instance is replaced, a live one never. No application object is needed.

// A connect to the socket path that never waits.
struct InstanceConnection {
    enum class Status {
        Connected, // to a server, maybe still in its backlog
        Busy,      // a server listens but its backlog is full
        Nobody,    // no socket, or a stale one
        Failed,
    };
    Status status = Status::Failed;
    FileDescriptor socket; // non-blocking; valid when Connected
    int error = 0;         // errno when Failed
};
InstanceConnection connectToInstance(const QByteArray &socketPath);

// The lock a copy holds while it decides and starts or stops listening. It is
// held for a few system calls only, so trying again after a short sleep waits
// without spinning.
class InstanceLock final {
public:
    InstanceLock(const QByteArray &socketPath, const QDeadlineTimer &deadline);
    bool isHeld() const { return m_held; }
    // When held: the last copy of the program file goes, and leaves no lock file behind.
    void removeFile();

private:
    QByteArray m_path;
    FileDescriptor m_file;
    bool m_held = false;
};

struct InstanceClaim {
    enum class Outcome {
        Instance, // connected to the running instance, which runs as this user
        First,    // this copy is the instance and listens
        Stranger, // the socket is held by another user's process
        TimedOut, // the instance took no connection before the deadline
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    // Connected (non-blocking) for Instance, listening for First.
    FileDescriptor socket;
    int error = 0; // errno when Failed
};

// Connects to the running instance of the socket path or, when none runs, listens
// there as the first copy; waits for room in a full backlog until the deadline.
InstanceClaim claimInstance(const QByteArray &socketPath, const QDeadlineTimer &deadline);
