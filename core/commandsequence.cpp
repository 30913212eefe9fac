#include "core/commandsequence.h"

#include "base/handlerguard.h"
#include "device/seriallink.h"

CommandSequence::CommandSequence(SerialLink &link, CommandRunner runner, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_run(std::move(runner)) {
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer);
    m_pause.setInterval(kBoardCommandPause);
    connect(&m_pause, &QTimer::timeout, this, &CommandSequence::pauseEnded);
    connect(&m_link, &SerialLink::transmitDrained, this, [this] {
        if (std::exchange(m_draining, false))
            runQueued();
    });
}

void CommandSequence::enqueue(QList<QByteArray> commands, BatchRan ran) {
    if (m_stopped)
        return;
    m_batches.push_back({std::move(commands), std::move(ran), 0, std::nullopt});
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
    while (!m_stopped && !m_batches.empty()) {
        if (!runNextCommand())
            return; // a board write: the pause and the drain go on
    }
    m_running = false;
}

// False when the command wrote to the board and the next one has to wait.
bool CommandSequence::runNextCommand() {
    Batch &batch = m_batches.front();
    if (batch.next == batch.commands.size() || batch.failure) {
        const Batch ran = std::move(batch);
        m_batches.pop_front();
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
