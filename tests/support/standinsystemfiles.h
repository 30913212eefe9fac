#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Puts the calling process in a mount namespace of its own where each system path
// shows a test's file or folder instead (a bind mount), so that name lookups and the
// system's certificate store can be given test contents. Must run before any other
// thread starts: a thread that exists then keeps the machine's files. Needs root (or
// user namespaces); returns why it failed, empty on success.
struct StandIn {
    QByteArray systemPath;
    QByteArray testPath;
};
QString standInSystemFiles(const QList<StandIn> &standIns);
