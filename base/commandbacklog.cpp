/*
 * Keeps the books of the command batches that wait or run, and decides whether one more fits and
 * in which turn it goes. tryReserve enters a batch, started marks it as running and release takes
 * it out, so a ticket that is never released keeps its room. One mutex guards all the state; the
 * private helpers do not lock it themselves and rely on their caller holding it.
 */
#include "base/commandbacklog.h"

#include "base/commandcost.h"

#include <algorithm>

namespace {

int wholeSecondsAtLeastOne(std::chrono::milliseconds time) {
    // Rounds up: 1200 ms gives 2 s, and 0 ms still gives 1 s.
    return int(std::max<qint64>(1, std::chrono::ceil<std::chrono::seconds>(time).count()));
}

} // namespace

void CommandBacklog::setBaudrate(qint32 baudrate) {
    const std::lock_guard lock(m_mutex);
    m_baudrate = baudrate;
}

std::chrono::milliseconds CommandBacklog::costOf(const QList<QByteArray> &commands) const {
    qint32 baudrate = 0;
    {
        // Held only to copy the speed, so that working out the cost of a long list blocks no other
        // thread.
        const std::lock_guard lock(m_mutex);
        baudrate = m_baudrate;
    }
    return CommandCost::ofCommands(commands, baudrate);
}

CommandBacklog::Reservation CommandBacklog::tryReserve(CommandLane lane, quint32 client, qint64 bytes,
                                                       std::chrono::milliseconds cost) {
    const std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    Reservation reservation;
    LaneCount &count = countOf(lane);
    // Compared with the room left instead of adding to count.bytes, so that a huge size cannot
    // overflow the sum.
    if (count.batches >= kMaxBatches || bytes > kMaxBytes - count.bytes) {
        // Room comes when the batch that runs now has ended.
        reservation.retryAfterSeconds = wholeSecondsAtLeastOne(runningWorkLeft(now));
        return reservation;
    }
    quint64 turn = m_currentTurn;
    if (lane == CommandLane::Network) {
        // With the current turn at 5, a client whose last turn was 7 gets 8, while one last seen
        // at turn 3, or not known, gets 5.
        if (const auto known = m_clients.find(client); known != m_clients.end())
            turn = std::max(turn, known->second.lastTurn + 1);
    }
    const std::chrono::milliseconds ahead = workAhead(lane, turn, now);
    if (ahead >= kMaxWaitingWork) {
        // The work ahead must fall below the limit, not just to it, hence the extra millisecond:
        // 12000 ms ahead leaves 2001 ms, so 3 s.
        reservation.retryAfterSeconds =
            wholeSecondsAtLeastOne(ahead - kMaxWaitingWork + std::chrono::milliseconds(1));
        return reservation;
    }
    const CommandTicket ticket{m_nextId++, lane, turn, bytes};
    m_entries.push_back({ticket, client, cost, std::nullopt});
    ++count.batches;
    count.bytes += bytes;
    if (lane == CommandLane::Network) {
        Client &known = m_clients[client];
        ++known.waiting;
        known.lastTurn = turn;
    }
    reservation.ticket = ticket;
    return reservation;
}

void CommandBacklog::started(quint64 id) {
    const std::lock_guard lock(m_mutex);
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                    [id](const Entry &each) { return each.ticket.id == id; });
    if (entry == m_entries.end())
        return;
    entry->startedAt = Clock::now();
    // The current turn only rises, and only a rise can leave idle clients behind it.
    if (entry->ticket.lane == CommandLane::Network && entry->ticket.turn > m_currentTurn) {
        m_currentTurn = entry->ticket.turn;
        forgetIdleClients();
    }
}

void CommandBacklog::release(const CommandTicket &ticket) {
    const std::lock_guard lock(m_mutex);
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&ticket](const Entry &each) { return each.ticket.id == ticket.id; });
    if (entry == m_entries.end())
        return;
    // Copied first, because erasing the entry invalidates the iterator.
    const quint32 client = entry->client;
    m_entries.erase(entry);
    LaneCount &count = countOf(ticket.lane);
    --count.batches;
    count.bytes -= ticket.bytes;
    if (ticket.lane != CommandLane::Network)
        return;
    const auto known = m_clients.find(client);
    // A client whose last turn is still the current one stays known; if forgotten, its next batch
    // would get this turn again instead of the one after. Its waiting count includes a running
    // batch, as only this line lowers it.
    if (known != m_clients.end() && --known->second.waiting == 0 && known->second.lastTurn < m_currentTurn)
        m_clients.erase(known);
}

int CommandBacklog::batches() const {
    const std::lock_guard lock(m_mutex);
    return m_local.batches + m_network.batches;
}

qint64 CommandBacklog::bytes() const {
    const std::lock_guard lock(m_mutex);
    return m_local.bytes + m_network.bytes;
}

// The batch that runs now, what waits in the local lane, and the network batches whose turn comes
// no later; of equal turns, those reserved earlier run first.
std::chrono::milliseconds CommandBacklog::workAhead(CommandLane lane, quint64 turn,
                                                    Clock::time_point now) const {
    std::chrono::milliseconds ahead = runningWorkLeft(now);
    for (const Entry &entry : m_entries) {
        if (entry.startedAt)
            continue;
        // With 2000 ms waiting in the local lane and network batches of 3000 ms at turn 5 and 4000
        // ms at turn 6, a new network batch at turn 5 has 5000 ms of waiting work ahead, a local
        // one 2000 ms.
        if (entry.ticket.lane == CommandLane::Local ||
            (lane == CommandLane::Network && entry.ticket.turn <= turn))
            ahead += entry.cost;
    }
    return ahead;
}

// A batch that takes longer than its cost counts as nearly done.
std::chrono::milliseconds CommandBacklog::runningWorkLeft(Clock::time_point now) const {
    std::chrono::milliseconds left{0};
    for (const Entry &entry : m_entries) {
        if (entry.startedAt)
            left += std::max(
                std::chrono::milliseconds(0),
                entry.cost - std::chrono::duration_cast<std::chrono::milliseconds>(now - *entry.startedAt));
    }
    return left;
}

void CommandBacklog::forgetIdleClients() {
    // The same condition as in release, for clients whose batches had all ended while their last
    // turn was still current.
    std::erase_if(m_clients, [this](const auto &known) {
        return known.second.waiting == 0 && known.second.lastTurn < m_currentTurn;
    });
}
