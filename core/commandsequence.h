#pragma once

#include "base/commandbacklog.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

class SerialLink;

// Every command of the gateway, from every source, runs here, one at a time on
// the main thread. A batch (the parameters of one request, one hand-over record,
// one start-up argument) runs back to back; batches run in the order they came.
// After a board write the next command waits, on timers, for the pause and the
// link's drain; the event loop goes on meanwhile. A batch that comes while
// another runs (from a nested event loop too) waits for its turn; one that comes
// while nothing runs starts at once.
class CommandSequence final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandSequence)

public:
    // The least time that a text for the board has to leave the port.
    static constexpr std::chrono::milliseconds kBoardCommandPause{100};

    // Runs one command; fails with GatewayError. True when it wrote to the board.
    using CommandRunner = std::function<bool(const QByteArray &command)>;
    // Called once when the batch ran, with the message of the command that failed and ended it, if one did.
    using BatchRan = std::function<void(const std::optional<QString> &failure)>;

    CommandSequence(SerialLink &link, CommandRunner runner, QObject *parent = nullptr);

    void enqueue(QList<QByteArray> commands, BatchRan ran);
    // Runs nothing more, as the program ends: what waits, and what comes later, is dropped unrun
    // and uncalled; a command that waits in a local event loop now ends its batch.
    void stop();
    // Nothing runs and nothing waits.
    bool isIdle() const { return !m_running; }
    // What waits for its turn; whoever reserves a batch releases it when the batch ran.
    CommandBacklog &backlog() { return m_backlog; }

private:
    struct Batch {
        QList<QByteArray> commands;
        BatchRan ran;
        qsizetype next = 0;
        std::optional<QString> failure = std::nullopt;
    };

    void runQueued();
    bool runNextCommand();
    void pauseEnded();

    SerialLink &m_link;
    CommandRunner m_run;
    CommandBacklog m_backlog;
    std::deque<Batch> m_batches; // push_back leaves the front's address as it is
    bool m_running = false;
    bool m_draining = false;
    bool m_stopped = false;
    QTimer m_pause;
    // The pause and the drain after a board write together take at most this long.
    QDeadlineTimer m_holdLimit;
};
