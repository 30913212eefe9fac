#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

// Which queue of the command sequence a batch waits in. Local batches (the user's own: loopback
// requests that may run PC commands, hand-over records) run before network ones, at the next
// batch boundary, and network clients cannot fill their room.
enum class CommandLane { Local, Network };

// A batch's place in the backlog, from its reservation until it ran.
struct CommandTicket {
    quint64 id = 0;
    CommandLane lane = CommandLane::Local;
    // Network batches run in the order of their turn, then of their reservation: each client's
    // turns follow one another, and a client that had none waiting takes the current one.
    quint64 turn = 0;
    qint64 bytes = 0;
};

// What waits for its turn to run as commands: web requests and hand-over records, counted until
// they ran, each lane on its own. The network thread reserves before it hands a request over; the
// main thread marks a batch started and releases it once it ran. Besides the count and the command
// text, the time that the waiting work takes is bounded: a batch is taken only while the work
// ahead of it is under kMaxWaitingWork.
class CommandBacklog final {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int kMaxBatches = 1000;
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kMaxWaitingWork{10000};
    // A batch that alone takes longer is never taken.
    static constexpr std::chrono::milliseconds kMaxBatchWork = kMaxWaitingWork;

    struct Reservation {
        std::optional<CommandTicket> ticket;
        // When refused: whole seconds until there may be room, at least 1.
        int retryAfterSeconds = 0;
    };

    // The speed of the board's port, for the cost of board commands; set by the main thread.
    void setBaudrate(qint32 baudrate);
    std::chrono::milliseconds costOf(const QList<QByteArray> &commands) const;

    // A ticket, or nothing reserved when one more batch of this size and cost from this client (its
    // IPv4 address, for network batches) would exceed a bound of its lane.
    Reservation tryReserve(CommandLane lane, quint32 client, qint64 bytes, std::chrono::milliseconds cost);
    // The batch began to run: its work counts down from now.
    void started(quint64 id);
    void release(const CommandTicket &ticket);

    int batches() const;
    qint64 bytes() const;

private:
    struct Entry {
        CommandTicket ticket;
        quint32 client = 0;
        std::chrono::milliseconds cost{0};
        std::optional<Clock::time_point> startedAt;
    };
    struct Client {
        int waiting = 0;
        quint64 lastTurn = 0;
    };
    struct LaneCount {
        int batches = 0;
        qint64 bytes = 0;
    };

    std::chrono::milliseconds workAhead(CommandLane lane, quint64 turn, Clock::time_point now) const;
    std::chrono::milliseconds runningWorkLeft(Clock::time_point now) const;
    LaneCount &countOf(CommandLane lane) { return lane == CommandLane::Local ? m_local : m_network; }
    void forgetIdleClients();

    mutable std::mutex m_mutex;
    qint32 m_baudrate = 0;
    quint64 m_nextId = 1;
    quint64 m_currentTurn = 0;    // of the network batch that ran last
    std::vector<Entry> m_entries; // in reservation order
    std::unordered_map<quint32, Client> m_clients;
    LaneCount m_local;
    LaneCount m_network;
};
