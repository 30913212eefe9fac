#include "web/server/webserverworker.h"

#include "base/commandbacklog.h"
#include "base/textutil.h"
#include "web/net/ownconnections.h"
#include "web/server/pccommandguard.h"
#include "web/server/replypage.h"
#include "web/server/webconnection.h"

#include <QHostAddress>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kEventsPerWake = 256;
// Accepting in rounds keeps the clients already connected served while many new ones come.
constexpr int kAcceptsPerWake = 64;
constexpr size_t kReadBufferSize = 64 * 1024;

constexpr quint32 kReadEvents = EPOLLIN | EPOLLRDHUP;
constexpr quint64 kListeningKey = ~quint64(0);
// A file descriptor may come free for another program; accepting tries again this soon.
constexpr std::chrono::milliseconds kAcceptRetry{100};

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
    epoll_event events[kEventsPerWake];
    const int count = epoll_wait(m_epoll, events, kEventsPerWake, 0);
    for (int i = 0; i < count; ++i) {
        const quint64 key = events[i].data.u64;
        if (key == kListeningKey) {
            acceptConnections();
            continue;
        }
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
        if (m_open >= m_limits.maxConnections && !makeRoom(peerAddress)) {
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
        ++m_open;
        connection->descriptor = descriptor;
        connection->serial = m_nextSerial++;
        connection->peerAddress = peerAddress;
        connection->peerPort = ntohs(peer.sin_port);
        connection->state = WebConnection::State::Reading;
        connection->isHead = false;
        connection->pollEvents = 0;
        connection->deadline = Clock::now() + m_limits.requestTime;
        m_unfinished.pushBack(connection);
        deadlineAdded(connection->deadline);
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

// Closes the oldest connection whose request is not complete, or else one that only waits
// for its client to close; false when every connection is still being served.
bool WebServerWorker::makeRoom(quint32 newcomer) {
    WebConnection *victim = m_unfinished.front();
    const QByteArray peer = peerText(newcomer);
    if (victim) {
        noteBoundRefusal(ClientRefusal::ConnectionLimit, peer,
                         "the oldest unfinished one closed for a new one from " + peer);
    } else {
        victim = m_lingering.front();
        if (!victim)
            noteBoundRefusal(ClientRefusal::ConnectionLimit, peer, "a new one from " + peer + " closed");
    }
    if (!victim)
        return false;
    closeConnection(*victim);
    return true;
}

void WebServerWorker::readRequest(WebConnection &connection) {
    for (;;) {
        const ssize_t count = recv(connection.descriptor, m_readBuffer.data(), m_readBuffer.size(), 0);
        HttpRequestReader::Status status = HttpRequestReader::Status::NeedMore;
        if (count > 0) {
            status = connection.reader.feed(QByteArrayView(m_readBuffer.data(), count));
        } else if (count == 0) {
            status = connection.reader.endOfInput();
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else {
            closeConnection(connection);
            return;
        }
        if (status != HttpRequestReader::Status::NeedMore) {
            requestEnded(connection, status);
            return;
        }
        if (size_t(count) < m_readBuffer.size())
            return; // the rest, if any, comes with the next round
    }
}

void WebServerWorker::requestEnded(WebConnection &connection, HttpRequestReader::Status status) {
    ConnectionQueue::leave(&connection);
    connection.isHead = connection.reader.request().method == "HEAD";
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
    const bool fromDispatcher =
        isLoopback(connection.peerAddress) &&
        OwnConnections::dispatcher().contains(connection.peerAddress, connection.peerPort);
    if (const std::optional<QByteArray> why =
            pcCommandRefusal(request, QHostAddress(connection.peerAddress), fromDispatcher)) {
        Q_EMIT refused(ClientRefusal::PcCommand, peerText(connection.peerAddress), *why);
        refuse(connection, 403, *why);
        return;
    }
    QByteArray page = replyPage(request);
    if (request.parameters.isEmpty()) {
        reply(connection, 200, std::move(page));
        return;
    }
    QList<QByteArray> commands;
    commands.reserve(request.parameters.size());
    qint64 commandBytes = 0;
    for (const QByteArray &parameter : request.parameters) {
        commands.append(trimmedText(parameter));
        commandBytes += commands.back().size();
    }
    if (m_backlog && !m_backlog->tryReserve(commandBytes)) {
        refuse(connection, 503, "Too many commands wait for their turn.");
        return;
    }
    connection.body = std::move(page);
    connection.state = WebConnection::State::Running;
    watch(connection, 0);
    m_running.insert(connection.serial, &connection);
    Q_EMIT commandsReady(connection.serial, commands, commandBytes);
}

void WebServerWorker::commandsRan(quint64 serial, bool failed, const QByteArray &error) {
    WebConnection *connection = m_running.take(serial);
    if (!connection || connection->state != WebConnection::State::Running)
        return; // closed meanwhile
    if (failed)
        reply(*connection, 500, error);
    else
        reply(*connection, 200, std::move(connection->body));
}

void WebServerWorker::refuse(WebConnection &connection, int status, const QByteArray &why) {
    reply(connection, status, refusalPage(status, why));
}

// A reply to HEAD has the header of the page, without the page.
void WebServerWorker::reply(WebConnection &connection, int status, QByteArray page) {
    connection.state = WebConnection::State::Writing;
    connection.header = replyHeader(status, page.size());
    connection.body = connection.isHead ? QByteArray() : std::move(page);
    connection.written = 0;
    // The request's buffers are no longer needed while the reply goes out.
    connection.reader = HttpRequestReader();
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
            watch(connection, EPOLLOUT);
            return;
        } else if (errno != EINTR) {
            closeConnection(connection); // the client has gone; its commands have run
            return;
        }
    }
    connection.header.clear();
    connection.body.clear();
    shutdown(connection.descriptor, SHUT_WR);
    connection.state = WebConnection::State::Lingering;
    connection.deadline = Clock::now() + m_limits.lingerTime;
    m_lingering.pushBack(&connection);
    deadlineAdded(connection.deadline);
    watch(connection, kReadEvents);
    dropRest(connection);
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
    if (connection.state == WebConnection::State::Running)
        m_running.remove(connection.serial);
    close(connection.descriptor); // also leaves the epoll set
    connection.descriptor = -1;
    connection.state = WebConnection::State::Free;
    connection.reader = HttpRequestReader();
    connection.header.clear();
    connection.body.clear();
    m_free.push_back(&connection);
    --m_open;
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

void WebServerWorker::expireDeadlines() {
    const Clock::time_point now = Clock::now();
    while (WebConnection *connection = m_unfinished.front()) {
        if (connection->deadline > now)
            break;
        noteBoundRefusal(ClientRefusal::RequestTimeLimit, peerText(connection->peerAddress), QByteArray());
        closeConnection(*connection);
    }
    while (WebConnection *connection = m_lingering.front()) {
        if (connection->deadline > now)
            break;
        closeConnection(*connection);
    }
    armDeadlineTimer();
}

void WebServerWorker::armDeadlineTimer() {
    Clock::time_point next = Clock::time_point::max();
    for (const ConnectionQueue *queue : {&m_unfinished, &m_lingering}) {
        if (queue->front())
            next = std::min(next, queue->front()->deadline);
    }
    if (next == Clock::time_point::max()) {
        m_deadlineTimer.stop();
        return;
    }
    m_armedFor = next;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    m_deadlineTimer.start(std::max(wait, std::chrono::milliseconds(0)));
}

// Each queue's deadlines come in order, so only a queue's first one can come before the armed one.
void WebServerWorker::deadlineAdded(Clock::time_point deadline) {
    if (!m_deadlineTimer.isActive() || deadline < m_armedFor)
        armDeadlineTimer();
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
