#pragma once

#include <QByteArray>
#include <QString>

// Where this user's copies meet: /tmp/borvane-gw-<uid>. It depends on the user
// alone, so that a start from cron, su or a service finds the copy that a desktop
// start runs; the environment (XDG_RUNTIME_DIR, TMPDIR) cannot move it.
QByteArray instanceFolder();

// Makes the folder with mode 0700 when it is missing. True when it is this
// user's own, a real folder (no link) and closed to group and others.
bool makePrivateFolder(const QByteArray &path);

// Where the running instance of a program file listens: a socket named after a
// hash of the instance key (the program's canonical full path, compared exactly)
// in the instance folder. Empty when that folder fails the check.
QString instanceSocketPath(const QString &instanceKey);

// True when the process at the other end of the connected local socket runs as this user.
bool peerIsThisUser(qintptr socketDescriptor);
