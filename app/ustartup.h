#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QLocalSocket;

// The starting copy's side of the hand-over. Blocking, and used before the
// application object exists, so that a second start needs no display.
namespace UStartup {

// The running instance of this program file, connected; null when none of this user's runs.
std::unique_ptr<QLocalSocket> FindPrevInstance(const QString &socketPath);

// Hands the arguments over as one record and waits for the answer, without a
// time limit: the instance answers once the command ran. True when it is 1.
bool SendParams(QLocalSocket &instance, const QList<QByteArray> &arguments);

// True when this copy has handed over (or had nothing to hand over) and may end.
bool ActivatePrevInstance(QLocalSocket &instance, const QList<QByteArray> &arguments);

} // namespace UStartup
