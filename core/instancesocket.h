#pragma once

#include <QString>

#include <memory>

class QLocalSocket;

// Where the running instance of a program file listens: a socket named after a
// hash of the instance key (the program's canonical full path, compared exactly)
// in a folder that only this user can use: $XDG_RUNTIME_DIR, or a folder
// borvane-gw-<uid> of the temporary folder. Empty when no such folder is there.
QString instanceSocketPath(const QString &instanceKey);

// What a look-up at the socket path found.
struct InstanceLookup {
    // A server listens there (not a stale socket left by a crashed instance).
    bool held = false;
    // Connected to that server, when it runs as this user; null otherwise.
    std::unique_ptr<QLocalSocket> instance;
};

// Connects, blocking; usable before any application object exists.
InstanceLookup lookUpInstance(const QString &socketPath);

// True when the process at the other end of the connected local socket runs as this user.
bool peerIsThisUser(qintptr socketDescriptor);
