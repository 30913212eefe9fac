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
    Done,        // handed over and run (answer 1), or the window shown
    TooLarge,    // over the record's bound, so not sent: this copy runs by itself
    Failed,      // the command ran and failed in the instance (any other answer)
    Busy,        // refused unrun, too many commands wait
    NoWindow,    // the instance runs offscreen and cannot show its window
    Gone,        // the instance closed before it took the message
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

// Asks the instance to show its window; Done also when an instance that
// answers no attention notification closes the connection.
Delivery RequestAttention(int instance, const QDeadlineTimer &taken);

// Without arguments asks for the window; with them, hands them over and, when
// that is done, sends the attention notification, whose answer is not looked at.
Delivery ActivatePrevInstance(int instance, const QList<QByteArray> &arguments, const QDeadlineTimer &taken);

} // namespace UStartup
