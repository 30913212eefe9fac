#include "core/commandsequence.h"

#include "base/handlerguard.h"
#include "device/seriallink.h"

CommandSequence::CommandSequence(SerialLink &link, CommandRunner runner, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_run(std::move(runner)) {
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer);
    m_pause.setInterval(CommandCost::kBoardCommandPause);
    connect(&m_pause, &QTimer::timeout, this, &CommandSequence::pauseEnded);
    connect(&m_link, &SerialLink::transmitDrained, this, [this] {
        if (std::exchange(m_draining, false))
            runQueued();
    });
}

// The cost of waiting commands is reckoned with the link's own limits.
static_assert(CommandCost::kBoardCommandLimit == SerialLink::kDrainLimit);
static_assert(CommandCost::kFallbackBaudrate == SerialLink::kFallbackBaudrate);

void CommandSequence::enqueue(QList<QByteArray> commands, BatchRan ran) {
    enqueueBatch({std::move(commands), std::move(ran), std::nullopt, 0, std::nullopt});
}

void CommandSequence::enqueue(QList<QByteArray> commands, const CommandTicket &ticket, BatchRan ran) {
    enqueueBatch({std::move(commands), std::move(ran), ticket, 0, std::nullopt});
}

void CommandSequence::enqueueBatch(Batch batch) {
    if (m_stopped)
        return;
    if (batch.ticket && batch.ticket->lane == CommandLane::Network) {
        const std::pair<quint64, quint64> order(batch.ticket->turn, batch.ticket->id);
        m_network.emplace(order, std::move(batch));
    } else {
        m_local.push_back(std::move(batch));
    }
    if (!m_running)
        runQueued();
}

// The batches stay where they are: a command that runs in a local event loop still holds its own.
void CommandSequence::stop() {
    m_stopped = true;
    // A board command's wait is no command on the stack: nothing runs any more.
    if (m_pause.isActive() || m_draining) {
        m_pause.stop();
        m_draining = false;
        m_running = false;
    }
}

void CommandSequence::runQueued() {
    m_running = true;
    // Checked after every command: one that ran in a local event loop may have seen the stop.
    while (!m_stopped && (m_current || takeNextBatch())) {
        if (!runNextCommand())
            return; // a board write: the pause and the drain go on
    }
    m_running = false;
}

// Chosen only between batches, so that a request's commands run back to back.
bool CommandSequence::takeNextBatch() {
    if (!m_local.empty()) {
        m_current = std::move(m_local.front());
        m_local.pop_front();
    } else if (!m_network.empty()) {
        m_current = std::move(m_network.begin()->second);
        m_network.erase(m_network.begin());
    } else {
        return false;
    }
    if (m_current->ticket)
        m_backlog.started(m_current->ticket->id);
    return true;
}

// False when the command wrote to the board and the next one has to wait.
bool CommandSequence::runNextCommand() {
    Batch &batch = *m_current;
    if (batch.next == batch.commands.size() || batch.failure) {
        const Batch ran = std::move(batch);
        m_current.reset();
        // Still running: a batch that comes while the reply or an error box is made waits.
        ran.ran(ran.failure);
        return true;
    }
    const QByteArray &command = batch.commands[batch.next++];
    bool wroteToBoard = false;
    runGuarded([&batch](const QString &message) { batch.failure = message; },
               [&] { wroteToBoard = m_run(command); });
    if (!wroteToBoard)
        return true;
    m_holdLimit.setRemainingTime(SerialLink::kDrainLimit);
    m_pause.start();
    return false;
}

void CommandSequence::pauseEnded() {
    m_draining = !m_link.drainTransmit(m_holdLimit);
    if (!m_draining)
        runQueued();
}
