/*
 * Hands commands, or the request for the window, to the running instance over a connected socket
 * and turns each outcome into a Delivery. SendParams and RequestAttention both go through
 * exchange, which writes a message and then reads an acknowledgement and an answer. The caller's
 * deadline covers the writing and the acknowledgement; only then does the longer limit for the
 * answer start. A connection lost before the acknowledgement is Gone to exchange, and one lost
 * after it is BrokenOff.
 */
#include "app/ustartup.h"

#include "core/handoverrecord.h"

#include <cerrno>
#include <climits>

#include <poll.h>
#include <sys/socket.h>

namespace {

enum class Wait { Ready, TimedOut, Failed };

// Blocks until the socket is ready for the events or the deadline passes.
Wait waitFor(int socket, short events, const QDeadlineTimer &deadline) {
    for (;;) {
        pollfd entry{socket, events, 0};
        // The time left is worked out anew on each pass, so a wait that signals interrupt does not
        // grow longer.
        const int ready = ::poll(&entry, 1, int(std::min<qint64>(deadline.remainingTime(), INT_MAX)));
        // poll also reports errors and hang-ups that were not asked for; alone, without the wanted
        // event, they count as a failure.
        if (ready > 0)
            return entry.revents & events ? Wait::Ready : Wait::Failed;
        if (ready == 0)
            return Wait::TimedOut;
        if (errno != EINTR)
            return Wait::Failed;
    }
}

Wait writeAll(int socket, QByteArrayView message, const QDeadlineTimer &deadline) {
    while (!message.isEmpty()) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end this
        // copy before it could say why.
        const ssize_t written = ::send(socket, message.data(), message.size(), MSG_NOSIGNAL);
        if (written > 0) {
            message = message.sliced(written);
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EINTR)
            return Wait::Failed;
        if (const Wait wait = waitFor(socket, POLLOUT, deadline); wait != Wait::Ready)
            return wait;
    }
    return Wait::Ready;
}

// Sends one message and waits for it to be taken until the deadline and then
// for its answer; Done when answered.
UStartup::Delivery exchange(int instance, QByteArrayView message, const QDeadlineTimer &taken,
                            qint32 &answer) {
    using UStartup::Delivery;
    switch (writeAll(instance, message, taken)) {
    case Wait::Ready:
        break;
    case Wait::TimedOut:
        return Delivery::NotTaken;
    case Wait::Failed:
        return Delivery::Gone;
    }
    QByteArray received;
    bool acknowledged = false;
    QDeadlineTimer deadline = taken;
    for (;;) {
        const HandOver::Reply reply = HandOver::readReply(received);
        switch (reply.status) {
        case HandOver::Reply::Status::Answered:
            answer = reply.answer;
            return Delivery::Done;
        case HandOver::Reply::Status::Refused:
            return Delivery::BrokenOff;
        case HandOver::Reply::Status::Acknowledged:
            // The whole of received is parsed on each pass, so Acknowledged can come up again
            // while the answer is still incomplete. Only the first one sets the new deadline;
            // otherwise each partial read would start the ten minutes afresh.
            if (!acknowledged)
                deadline = QDeadlineTimer(UStartup::kAnswerTimeLimit);
            acknowledged = true;
            break;
        case HandOver::Reply::Status::NeedMore:
            break;
        }
        // A failed wait goes on to recv, which tells a closed connection from an error that may
        // pass.
        if (waitFor(instance, POLLIN, deadline) == Wait::TimedOut)
            return acknowledged ? Delivery::NotAnswered : Delivery::NotTaken;
        char bytes[1 + HandOver::kAnswerSize];
        // Asks only for what is still missing, so received never outgrows 1 + kAnswerSize bytes.
        const ssize_t count = ::recv(instance, bytes, sizeof bytes - received.size(), 0);
        if (count > 0)
            received.append(bytes, count);
        else if (count == 0 || (errno != EAGAIN && errno != EINTR))
            return acknowledged ? Delivery::BrokenOff : Delivery::Gone;
    }
}

} // namespace

namespace UStartup {

InstanceClaim FindPrevInstance(const QByteArray &socketPath, const QDeadlineTimer &taken) {
    return claimInstance(socketPath, taken);
}

Delivery SendParams(int instance, const QList<QByteArray> &arguments, const QDeadlineTimer &taken) {
    const std::optional<QByteArray> block = HandOver::blockOf(arguments);
    if (!block)
        return Delivery::TooLarge;
    qint32 answer = HandOver::kAnswerFailed;
    const Delivery delivery =
        exchange(instance, HandOver::recordMessage(HandOver::HandOverTag, *block), taken, answer);
    // From here on the answer counts only if one arrived; the other deliveries pass through
    // unchanged.
    if (delivery != Delivery::Done || answer == HandOver::kAnswerDone)
        return delivery;
    return answer == HandOver::kAnswerBusy ? Delivery::Busy : Delivery::Failed;
}

Delivery RequestAttention(int instance, const QDeadlineTimer &taken) {
    qint32 answer = HandOver::kAnswerDone;
    const Delivery delivery = exchange(instance, HandOver::attentionMessage(), taken, answer);
    if (delivery == Delivery::Gone)
        return Delivery::Done;
    if (delivery != Delivery::Done)
        return delivery;
    return answer == HandOver::kAnswerNoWindow ? Delivery::NoWindow : Delivery::Done;
}

Delivery ActivatePrevInstance(int instance, const QList<QByteArray> &arguments, const QDeadlineTimer &taken) {
    if (arguments.isEmpty())
        return RequestAttention(instance, taken);
    const Delivery delivery = SendParams(instance, arguments, taken);
    if (delivery == Delivery::Done)
        writeAll(instance, HandOver::attentionMessage(), taken);
    return delivery;
}

} // namespace UStartup
