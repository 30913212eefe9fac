#pragma once

#include "base/commandbacklog.h"
#include "base/commandcost.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>

class SerialLink;

// Every command of the gateway, from every source, runs here, one at a time on
// the main thread. A batch (the parameters of one request, one hand-over record,
// one start-up argument) runs back to back. Between batches the local lane (the
// user's own: start-up arguments, hand-over records, loopback requests that may
// run PC commands) goes first, in the order they came; then network requests by
// their turn, so that clients take turns and each client's requests keep their
// order. After a board write the next command waits, on timers, for the pause
// and the link's drain; the event loop goes on meanwhile. A batch that comes
// while another runs (from a nested event loop too) waits for its turn; one that
// comes while nothing runs starts at once.
class CommandSequence final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandSequence)

public:
    // Runs one command; fails with GatewayError. True when it wrote to the board.
    using CommandRunner = std::function<bool(const QByteArray &command)>;
    // Called once when the batch ran, with the message of the command that failed and ended it, if one did.
    using BatchRan = std::function<void(const std::optional<QString> &failure)>;

    CommandSequence(SerialLink &link, CommandRunner runner, QObject *parent = nullptr);

    // A batch of the local lane that was not reserved in the backlog: a start-up argument.
    void enqueue(QList<QByteArray> commands, BatchRan ran);
    // A batch reserved in the backlog, in the lane of its ticket; the sequence marks it started.
    void enqueue(QList<QByteArray> commands, const CommandTicket &ticket, BatchRan ran);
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
        std::optional<CommandTicket> ticket;
        qsizetype next = 0;
        std::optional<QString> failure = std::nullopt;
    };

    void enqueueBatch(Batch batch);
    void runQueued();
    bool takeNextBatch();
    bool runNextCommand();
    void pauseEnded();

    SerialLink &m_link;
    CommandRunner m_run;
    CommandBacklog m_backlog;
    std::optional<Batch> m_current; // the batch that runs
    std::deque<Batch> m_local;
    std::map<std::pair<quint64, quint64>, Batch> m_network; // by turn, then by ticket
    bool m_running = false;
    bool m_draining = false;
    bool m_stopped = false;
    QTimer m_pause;
    // The pause and the drain after a board write together take at most this long.
    QDeadlineTimer m_holdLimit;
};
