#include "web/server/webserverworker.h"

#include "base/commandbacklog.h"
#include "base/textutil.h"
#include "web/net/ownconnections.h"
#include "web/server/pccommandguard.h"
#include "web/server/replypage.h"
#include "web/server/webconnection.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kEventsPerWake = 256;
// Rounds served before the thread's other events get their turn: fewer trips through the event loop.
constexpr int kRoundsPerWake = 8;
// Accepting in rounds keeps the clients already connected served while many new ones come.
constexpr int kAcceptsPerWake = 64;
constexpr size_t kReadBufferSize = 64 * 1024;

constexpr quint32 kReadEvents = EPOLLIN | EPOLLRDHUP;
constexpr quint64 kListeningKey = ~quint64(0);
// A file descriptor may come free for another program; accepting tries again this soon.
constexpr std::chrono::milliseconds kAcceptRetry{100};
constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();
// A client that has taken this much of the reply to its commands is taking it, not hanging; one
// whose reply has just begun has this long to show it, unless only small connections are left to
// close instead.
constexpr qint64 kTakingReplyBytes = 64 * 1024;
constexpr std::chrono::seconds kReplyStart{1};

// An event names the connection's place in the pool and its serial, so that an event left over
// from a closed connection never reaches the one that took its place.
quint64 eventKey(const WebConnection &connection) {
    return quint64(connection.poolIndex) << 32 | quint32(connection.serial);
}

bool isLoopback(quint32 address) {
    return (address >> 24) == 127;
}

ClientRefusal boundRefusal(HttpRequestReader::Status status) {
    switch (status) {
    case HttpRequestReader::Status::HeadersTooLarge:
        return ClientRefusal::HeadersTooLarge;
    case HttpRequestReader::Status::BodyTooLarge:
        return ClientRefusal::BodyTooLarge;
    default:
        return ClientRefusal::TooManyParameters;
    }
}

// What a request's commands count in the backlog.
qint64 commandBytes(const QList<QByteArray> &commands) {
    qint64 bytes = 0;
    for (const QByteArray &command : commands)
        bytes += command.size();
    return bytes;
}

} // namespace

WebServerWorker::WebServerWorker(int listeningDescriptor, const WebServerLimits &limits, quint64 firstSerial,
                                 CommandBacklog *backlog)
    : m_listening(listeningDescriptor)
    , m_epoll(epoll_create1(EPOLL_CLOEXEC))
    , m_limits(limits)
    , m_nextSerial(firstSerial)
    , m_backlog(backlog)
    , m_notifier(new QSocketNotifier(m_epoll, QSocketNotifier::Read, this))
    , m_deadlineTimer(this)
    , m_trim(this)
    , m_readBuffer(kReadBufferSize) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListeningKey;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listening, &event);
    connect(m_notifier, &QSocketNotifier::activated, this, &WebServerWorker::serveEvents);
    m_deadlineTimer.setSingleShot(true);
    m_deadlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &WebServerWorker::expireDeadlines);
}

WebServerWorker::~WebServerWorker() {
    for (WebConnection &connection : m_pool) {
        if (connection.state != WebConnection::State::Free)
            closeConnection(connection);
    }
    delete m_notifier;
    close(m_epoll);
    close(m_listening);
}

void WebServerWorker::serveEvents() {
    for (int round = 0; round < kRoundsPerWake && serveRound() > 0; ++round) {
    }
}

// Each connection that is ready gets one turn a round, and new clients are taken first, so that
// a normal request is answered within a round however many clients send large ones.
int WebServerWorker::serveRound() {
    epoll_event events[kEventsPerWake];
    const int count = epoll_wait(m_epoll, events, kEventsPerWake, 0);
    if (std::any_of(events, events + count,
                    [](const epoll_event &event) { return event.data.u64 == kListeningKey; }))
        acceptConnections();
    for (int i = 0; i < count; ++i) {
        const quint64 key = events[i].data.u64;
        if (key == kListeningKey)
            continue;
        WebConnection *connection = &m_pool[key >> 32];
        if (eventKey(*connection) != key)
            continue; // closed earlier in this round
        switch (connection->state) {
        case WebConnection::State::Reading:
            readRequest(*connection);
            break;
        case WebConnection::State::Writing:
            writeReply(*connection);
            break;
        case WebConnection::State::Lingering:
            dropRest(*connection);
            break;
        case WebConnection::State::Running:
            // Hang-ups are reported even when nothing is watched; the reply would have nowhere to go.
            if (events[i].events & (EPOLLERR | EPOLLHUP))
                closeConnection(*connection);
            break;
        case WebConnection::State::Free:
            break;
        }
    }
    return count;
}

void WebServerWorker::acceptConnections() {
    for (int round = 0; round < kAcceptsPerWake; ++round) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int descriptor =
            accept4(m_listening, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                noteBoundRefusal(ClientRefusal::ConnectionLimit, "a client",
                                 "no file descriptor left for new connections");
                pauseAccepting(true); // until a connection closes, or a moment has passed
                QTimer::singleShot(kAcceptRetry, this, [this] { pauseAccepting(false); });
            }
            return;
        }
        const quint32 peerAddress = ntohl(peer.sin_addr.s_addr);
        if (m_openCount >= m_limits.maxConnections && !makeRoom(peerAddress)) {
            close(descriptor);
            continue;
        }
        WebConnection *connection = nullptr;
        if (m_free.empty()) {
            connection = &m_pool.emplace_back();
            connection->poolIndex = quint32(m_pool.size() - 1);
        } else {
            connection = m_free.back();
            m_free.pop_back();
        }
        ++m_openCount;
        connection->descriptor = descriptor;
        connection->serial = m_nextSerial++;
        connection->peerAddress = peerAddress;
        connection->peerPort = ntohs(peer.sin_port);
        connection->state = WebConnection::State::Reading;
        connection->isHead = false;
        connection->commandsTaken = false;
        connection->pollEvents = 0;
        m_byAge.pushBack(connection);
        setDeadline(*connection, Clock::now() + m_limits.requestTime);
        epoll_event event{};
        event.events = kReadEvents;
        event.data.u64 = eventKey(*connection);
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, descriptor, &event);
        connection->pollEvents = kReadEvents;
        // The request has often come with the connection: no need to wait for the next round.
        readRequest(*connection);
    }
}

void WebServerWorker::pauseAccepting(bool paused) {
    if (m_acceptPaused == paused)
        return;
    m_acceptPaused = paused;
    epoll_event event{};
    event.events = paused ? 0u : quint32(EPOLLIN);
    event.data.u64 = kListeningKey;
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, m_listening, &event);
}

// Closes the oldest connection that is not waiting for its commands, whatever it is doing; false
// when all are waiting. Those are bounded by the backlog, and closing one would not stop its commands.
bool WebServerWorker::makeRoom(quint32 newcomer) {
    WebConnection *victim = m_byAge.front();
    while (victim && victim->state == WebConnection::State::Running)
        victim = victim->next;
    const QByteArray peer = peerText(newcomer);
    noteBoundRefusal(ClientRefusal::ConnectionLimit, peer,
                     victim ? "the oldest one not waiting for its commands closed for a new one from " + peer
                            : "a new one from " + peer + " closed");
    if (!victim)
        return false;
    closeConnection(*victim);
    return true;
}

// One buffer a turn; what is left comes with the next round.
void WebServerWorker::readRequest(WebConnection &connection) {
    ssize_t count = 0;
    do
        count = recv(connection.descriptor, m_readBuffer.data(), m_readBuffer.size(), 0);
    while (count < 0 && errno == EINTR);
    HttpRequestReader::Status status = HttpRequestReader::Status::NeedMore;
    if (count > 0) {
        status = connection.reader.feed(QByteArrayView(m_readBuffer.data(), count));
    } else if (count == 0) {
        status = connection.reader.endOfInput();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
    } else {
        closeConnection(connection);
        return;
    }
    if (status != HttpRequestReader::Status::NeedMore)
        requestEnded(connection, status);
    else
        holdBytes(connection, connection.reader.heldBytes());
}

void WebServerWorker::requestEnded(WebConnection &connection, HttpRequestReader::Status status) {
    connection.isHead = connection.reader.request().method == "HEAD";
    // A request refused by a bound may still be coming.
    connection.mayStillSend = status != HttpRequestReader::Status::Complete;
    switch (status) {
    case HttpRequestReader::Status::NeedMore:
        break;
    case HttpRequestReader::Status::Complete:
        handleRequest(connection);
        break;
    case HttpRequestReader::Status::Dropped:
        closeConnection(connection);
        break;
    case HttpRequestReader::Status::HeadersTooLarge:
    case HttpRequestReader::Status::BodyTooLarge:
    case HttpRequestReader::Status::TooManyParameters: {
        const QByteArray why = HttpRequestReader::refusalReason(status);
        const int replyStatus = HttpRequestReader::replyStatus(status);
        noteBoundRefusal(boundRefusal(status), peerText(connection.peerAddress),
                         QByteArray::number(replyStatus) + ": " + why);
        refuse(connection, replyStatus, why);
        break;
    }
    }
}

void WebServerWorker::handleRequest(WebConnection &connection) {
    const HttpRequest &request = connection.reader.request();
    const QHostAddress peer(connection.peerAddress);
    const bool fromDispatcher =
        isLoopback(connection.peerAddress) &&
        OwnConnections::dispatcher().contains(connection.peerAddress, connection.peerPort);
    if (const std::optional<QByteArray> why = pcCommandRefusal(request, peer, fromDispatcher)) {
        Q_EMIT refused(ClientRefusal::PcCommand, peerText(connection.peerAddress), *why);
        refuse(connection, 403, *why);
        return;
    }
    if (request.parameters.isEmpty()) {
        reply(connection, 200, replyPage(request));
        return;
    }
    QList<QByteArray> commands;
    commands.reserve(request.parameters.size());
    for (const QByteArray &parameter : request.parameters)
        commands.append(trimmedText(parameter));
    const CommandLane lane =
        localClientRefusal(request, peer, fromDispatcher) ? CommandLane::Network : CommandLane::Local;
    const std::optional<CommandTicket> ticket = reserveCommands(connection, commands, lane);
    if (!ticket)
        return;
    // While the commands run, the connection holds only its page, and no bound closes it.
    connection.body = replyPage(request);
    connection.reader = HttpRequestReader();
    if (!holdBytes(connection, connection.body.capacity(), Room::SparesItself)) {
        if (m_backlog)
            m_backlog->release(*ticket);
        const QByteArray peerName = peerText(connection.peerAddress);
        noteBoundRefusal(ClientRefusal::HeldBytesLimit, peerName,
                         "only connections whose commands wait or are answered left, a request from " +
                             peerName + " refused with 503");
        refuse(connection, 503, "The server is busy with other clients; try again later.", 1);
        return;
    }
    connection.state = WebConnection::State::Running;
    connection.commandsTaken = true;
    setDeadline(connection, kNoDeadline);
    watch(connection, 0);
    m_running.insert(connection.serial, &connection);
    Q_EMIT commandsReady(connection.serial, commands, *ticket);
}

// Without a backlog nothing is bounded, and the ticket only counts the command text.
std::optional<CommandTicket> WebServerWorker::reserveCommands(WebConnection &connection,
                                                              const QList<QByteArray> &commands,
                                                              CommandLane lane) {
    if (!m_backlog) {
        CommandTicket unbounded;
        unbounded.bytes = commandBytes(commands);
        return unbounded;
    }
    const QByteArray peer = peerText(connection.peerAddress);
    const std::chrono::milliseconds cost = m_backlog->costOf(commands);
    if (cost > CommandBacklog::kMaxBatchWork) {
        const QByteArray why =
            "The commands would take longer than " +
            QByteArray::number(
                std::chrono::duration_cast<std::chrono::seconds>(CommandBacklog::kMaxBatchWork).count()) +
            " s to run, the most that one request may hold.";
        noteBoundRefusal(ClientRefusal::CommandWork, peer, "413: " + why);
        refuse(connection, 413, why);
        return std::nullopt;
    }
    const CommandBacklog::Reservation reservation =
        m_backlog->tryReserve(lane, connection.peerAddress, commandBytes(commands), cost);
    if (!reservation.ticket) {
        const QByteArray why = "Too many commands wait to run; try again later.";
        noteBoundRefusal(ClientRefusal::CommandBacklog, peer, "503: " + why);
        refuse(connection, 503, why, reservation.retryAfterSeconds);
    }
    return reservation.ticket;
}

void WebServerWorker::commandsRan(quint64 serial, bool failed, const QByteArray &error) {
    WebConnection *connection = m_running.take(serial);
    if (!connection || connection->state != WebConnection::State::Running)
        return; // closed meanwhile
    // The reply of commands that ran always goes out, also when the buffers are full.
    if (failed)
        reply(*connection, 500, error, std::nullopt, Room::SparesItself);
    else
        reply(*connection, 200, std::move(connection->body), std::nullopt, Room::SparesItself);
}

void WebServerWorker::refuse(WebConnection &connection, int status, const QByteArray &why,
                             std::optional<int> retryAfterSeconds) {
    reply(connection, status, refusalPage(status, why), retryAfterSeconds);
}

// A reply to HEAD has the header of the page, without the page.
void WebServerWorker::reply(WebConnection &connection, int status, QByteArray page,
                            std::optional<int> retryAfterSeconds, Room room) {
    connection.state = WebConnection::State::Writing;
    connection.header = replyHeader(status, page.size(), retryAfterSeconds);
    connection.body = connection.isHead ? QByteArray() : std::move(page);
    connection.written = 0;
    // The request's buffers are no longer needed while the reply goes out.
    connection.reader = HttpRequestReader();
    if (!holdBytes(connection, connection.header.capacity() + connection.body.capacity(), room) &&
        room == Room::MayCloseItself)
        return;
    connection.replyReady = Clock::now();
    connection.lastTaken = connection.replyReady;
    connection.takenBytes = 0;
    writeReply(connection);
}

void WebServerWorker::writeReply(WebConnection &connection) {
    for (;;) {
        const bool inHeader = connection.written < connection.header.size();
        const QByteArray &piece = inHeader ? connection.header : connection.body;
        const qsizetype offset =
            inHeader ? connection.written : connection.written - connection.header.size();
        if (offset >= piece.size())
            break;
        // Two writes; the kernel may still carry them in one segment.
        const int flags = MSG_NOSIGNAL | (inHeader && !connection.body.isEmpty() ? int(MSG_MORE) : 0);
        const ssize_t count =
            send(connection.descriptor, piece.constData() + offset, piece.size() - offset, flags);
        if (count >= 0) {
            connection.written += count;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Most replies go out at once; only one that waits for its client needs a deadline.
            if (connection.pollEvents != EPOLLOUT)
                setDeadline(connection, nextReplyLook(connection, connection.replyReady));
            watch(connection, EPOLLOUT);
            return;
        } else if (errno != EINTR) {
            closeConnection(connection); // the client has gone; its commands have run
            return;
        }
    }
    connection.header.clear();
    connection.body.clear();
    released(std::exchange(connection.heldBytes, 0));
    // A client that sent its whole request and nothing after it loses nothing when the
    // connection closes now; the system still sends the rest of the reply and then the end.
    connection.state = WebConnection::State::Lingering;
    char next = 0;
    if (!connection.mayStillSend && recv(connection.descriptor, &next, 1, MSG_PEEK) < 0 && errno == EAGAIN) {
        closeConnection(connection);
        return;
    }
    shutdown(connection.descriptor, SHUT_WR);
    setDeadline(connection, Clock::now() + m_limits.lingerTime);
    // What the client still sends, and its close, come as events.
    watch(connection, kReadEvents);
}

// Closing with unread bytes would reset the connection and could take the reply with it, so a
// replied connection reads until the client closes its side.
void WebServerWorker::dropRest(WebConnection &connection) {
    for (;;) {
        const ssize_t count = recv(connection.descriptor, m_readBuffer.data(), m_readBuffer.size(), 0);
        if (count > 0)
            continue;
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeConnection(connection);
        return;
    }
}

void WebServerWorker::closeConnection(WebConnection &connection) {
    ConnectionQueue::leave(&connection);
    setDeadline(connection, kNoDeadline);
    if (connection.state == WebConnection::State::Running)
        m_running.remove(connection.serial);
    if (connection.state == WebConnection::State::Writing) {
        // A reset, so that the system does not go on offering the rest to a client that takes none.
        const linger abort{1, 0};
        setsockopt(connection.descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(connection.descriptor); // also leaves the epoll set
    connection.descriptor = -1;
    connection.state = WebConnection::State::Free;
    connection.reader = HttpRequestReader();
    connection.header.clear();
    connection.body.clear();
    released(std::exchange(connection.heldBytes, 0));
    m_free.push_back(&connection);
    --m_openCount;
    pauseAccepting(false);
}

void WebServerWorker::watch(WebConnection &connection, quint32 events) {
    if (connection.pollEvents == events)
        return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = eventKey(connection);
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, connection.descriptor, &event);
    connection.pollEvents = events;
}

// The bytes of all connections together stay within the bound: when a connection would take
// more, the connections that hold the most are closed, the oldest first among equals, until the
// rest fits. One that sends a large request or does not take a large reply makes room for
// itself at the cost of those like it, and never of the many small ones. A connection whose
// commands were taken is not closed while it waits or its client takes the reply (a reply that
// has just begun only for small ones): its commands run anyway, and a client that missed the
// reply would send them again. False when the connection itself was
// closed, or, when it is spared, when only it and connections waiting for their commands are left (its bytes
// are held all the same).
bool WebServerWorker::holdBytes(WebConnection &connection, qint64 bytes, Room room) {
    // A request's buffers give way to its page or reply: that is freed as much as a close.
    if (bytes < connection.heldBytes)
        m_trim.freed(connection.heldBytes - bytes);
    m_heldBytes += bytes - connection.heldBytes;
    connection.heldBytes = bytes;
    while (m_heldBytes > m_limits.maxHeldBytes) {
        WebConnection *largest = nullptr;
        WebConnection *largestBegun = nullptr;
        for (WebConnection *other = m_byAge.front(); other; other = other->next) {
            const Answer answer = answerOf(*other);
            if (answer == Answer::Coming || answer == Answer::Taken ||
                (room == Room::SparesItself && other == &connection))
                continue;
            WebConnection *&choice = answer == Answer::Begun ? largestBegun : largest;
            if (!choice || other->heldBytes > choice->heldBytes)
                choice = other;
        }
        if (largestBegun && (!largest || largest->heldBytes <= kTakingReplyBytes))
            largest = largestBegun;
        if (!largest)
            return false;
        const QByteArray peer = peerText(largest->peerAddress);
        noteBoundRefusal(ClientRefusal::HeldBytesLimit, peer,
                         "the one holding the most, from " + peer + ", closed");
        closeConnection(*largest);
        if (largest == &connection)
            return false;
    }
    return true;
}

// Waiting for its commands, or the reply to them going to a client that takes it: closing it
// would leave the client without word that its commands ran. A reply whose client hangs is not.
WebServerWorker::Answer WebServerWorker::answerOf(const WebConnection &connection) const {
    if (connection.state == WebConnection::State::Running)
        return Answer::Coming;
    if (connection.state != WebConnection::State::Writing || !connection.commandsTaken)
        return Answer::None;
    int unacknowledged = 0;
    ioctl(connection.descriptor, SIOCOUTQ, &unacknowledged);
    if (qint64(connection.written) - unacknowledged >= kTakingReplyBytes)
        return Answer::Taken;
    return Clock::now() - connection.replyReady < kReplyStart ? Answer::Begun : Answer::None;
}

void WebServerWorker::released(qint64 bytes) {
    m_heldBytes -= bytes;
    m_trim.freed(bytes);
}

// The deadlines in one ordered set: one timer for the first serves them all.
void WebServerWorker::setDeadline(WebConnection &connection, Clock::time_point deadline) {
    if (connection.deadline != kNoDeadline)
        m_deadlines.erase({connection.deadline, connection.poolIndex});
    connection.deadline = deadline;
    if (deadline == kNoDeadline)
        return;
    m_deadlines.insert({deadline, connection.poolIndex});
    if (!m_deadlineTimer.isActive() || deadline < m_armedFor)
        armDeadlineTimer();
}

// What a client has taken is what it acknowledged: the system's buffers hold a few megabytes
// that a slow client may take for longer than the stall time while the server sends nothing.
// A reply is looked at four times in a stall time, so a client is closed within 1.25 stall
// times of the last it took.
WebServerWorker::Clock::time_point WebServerWorker::nextReplyLook(const WebConnection &connection,
                                                                  Clock::time_point now) const {
    return std::min({connection.lastTaken + m_limits.replyStallTime, now + m_limits.replyStallTime / 4,
                     connection.replyReady + m_limits.replyTime});
}

bool WebServerWorker::replyIsDue(WebConnection &connection, Clock::time_point now) {
    int unacknowledged = 0;
    ioctl(connection.descriptor, SIOCOUTQ, &unacknowledged);
    const qint64 taken = qint64(connection.written) - unacknowledged;
    if (taken > connection.takenBytes) {
        connection.takenBytes = taken;
        connection.lastTaken = now;
    }
    const Clock::time_point next = nextReplyLook(connection, now);
    if (next <= now)
        return true;
    setDeadline(connection, next);
    return false;
}

void WebServerWorker::expireDeadlines() {
    const Clock::time_point now = Clock::now();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        WebConnection &connection = m_pool[m_deadlines.begin()->second];
        switch (connection.state) {
        case WebConnection::State::Writing:
            if (!replyIsDue(connection, now))
                continue;
            noteBoundRefusal(ClientRefusal::ReplyTimeLimit, peerText(connection.peerAddress), QByteArray());
            break;
        case WebConnection::State::Reading:
            noteBoundRefusal(ClientRefusal::RequestTimeLimit, peerText(connection.peerAddress), QByteArray());
            break;
        default:
            break;
        }
        closeConnection(connection);
    }
    armDeadlineTimer();
}

void WebServerWorker::armDeadlineTimer() {
    if (m_deadlines.empty()) {
        m_deadlineTimer.stop();
        return;
    }
    m_armedFor = m_deadlines.begin()->first;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_armedFor - Clock::now());
    m_deadlineTimer.start(std::max(wait, std::chrono::milliseconds(0)));
}

void WebServerWorker::noteBoundRefusal(ClientRefusal refusal, const QByteArray &peer, const QByteArray &why) {
    if (m_noted.contains(refusal))
        return;
    m_noted.append(refusal);
    Q_EMIT refused(refusal, peer, why);
}

QByteArray WebServerWorker::peerText(quint32 address) {
    return QHostAddress(address).toString().toLatin1();
}
