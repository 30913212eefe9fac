#pragma once

#include "core/instanceclaim.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>

#include <chrono>

// The starting copy's side of the hand-over. Blocking, with bounds, and used
// before the application object exists, so that a second start needs no display.
namespace UStartup {

// How long a running instance has to take a record, and then to answer it.
inline constexpr std::chrono::seconds kTakeTimeLimit{5};
inline constexpr std::chrono::minutes kAnswerTimeLimit{10};

enum class Delivery {
    Done,        // handed over (answer 1), or nothing to hand over
    Refused,     // answered, but not 1: this copy runs by itself
    Busy,        // refused unrun, too many commands wait: this copy gives up
    Gone,        // the instance closed before it took the record
    NotTaken,    // not taken within kTakeTimeLimit
    NotAnswered, // taken, but not answered within kAnswerTimeLimit
    BrokenOff,   // taken, then closed or garbled before the answer
};

// The running instance of the socket path, connected; or, when none runs, this
// copy claims the socket and listens there.
InstanceClaim FindPrevInstance(const QByteArray &socketPath, const QDeadlineTimer &taken);

// Hands the arguments over as one record; waits for it to be taken until the
// deadline and then for the answer, which comes once the command ran.
Delivery SendParams(int instance, const QList<QByteArray> &arguments, const QDeadlineTimer &taken);

// Hands over and, when that is done, sends the attention notification.
Delivery ActivatePrevInstance(int instance, const QList<QByteArray> &arguments, const QDeadlineTimer &taken);

} // namespace UStartup
