#pragma once

#include "base/commandbacklog.h"
#include "base/memorytrim.h"
#include "web/server/clientrefusal.h"
#include "web/server/connectionqueue.h"
#include "web/server/httprequestreader.h"
#include "web/server/webserverlimits.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <deque>
#include <optional>
#include <set>
#include <vector>

class QSocketNotifier;
class WebConnection;

// The command web server's sockets, on the server's network thread: one epoll
// set watched by one notifier serves the listening socket and every connection,
// so a connection costs no thread and no object of its own. Every connection has
// a time limit in every state but one, that of waiting for its commands, which the
// backlog bounds; the connections' count and buffers are bounded together, and
// never by closing a connection whose commands were taken.
class WebServerWorker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebServerWorker)

    using Clock = std::chrono::steady_clock;

public:
    // Takes over the listening descriptor. Serials of its connections begin at firstSerial. A request's
    // commands are reserved in the backlog, if there is one, before they are handed over.
    WebServerWorker(int listeningDescriptor, const WebServerLimits &limits, quint64 firstSerial,
                    CommandBacklog *backlog = nullptr);
    // Closes the listening socket and every connection (runs on the network thread).
    ~WebServerWorker() override;

    // The main thread ran the commands of a request (error empty) or one failed with error.
    void commandsRan(quint64 serial, bool failed, const QByteArray &error);

Q_SIGNALS:
    // A complete request's commands, trimmed, for the main thread; commandsRan() answers. Their
    // ticket in the backlog (id 0 without one) is released once they ran.
    void commandsReady(quint64 serial, const QList<QByteArray> &commands, const CommandTicket &ticket);
    void refused(ClientRefusal refusal, const QByteArray &peer, const QByteArray &why);

private:
    using Deadline = std::pair<Clock::time_point, quint32>; // and the connection's place in the pool

    void serveEvents();
    int serveRound();
    void acceptConnections();
    void pauseAccepting(bool paused);
    bool makeRoom(quint32 newcomer);
    void readRequest(WebConnection &connection);
    void requestEnded(WebConnection &connection, HttpRequestReader::Status status);
    // Whether a bound may close the connection itself to make room for what it holds.
    enum class Room { MayCloseItself, SparesItself };

    void handleRequest(WebConnection &connection);
    // The request's commands for the main thread, or the reason why they are refused.
    std::optional<CommandTicket> reserveCommands(WebConnection &connection, const QList<QByteArray> &commands,
                                                 CommandLane lane);
    void reply(WebConnection &connection, int status, QByteArray page,
               std::optional<int> retryAfterSeconds = {}, Room room = Room::MayCloseItself);
    void refuse(WebConnection &connection, int status, const QByteArray &why,
                std::optional<int> retryAfterSeconds = {});
    void writeReply(WebConnection &connection);
    void dropRest(WebConnection &connection);
    void closeConnection(WebConnection &connection);
    void watch(WebConnection &connection, quint32 events);
    bool holdBytes(WebConnection &connection, qint64 bytes, Room room = Room::MayCloseItself);
    // Where the word that a request's commands ran stands.
    enum class Answer { None, Coming, Begun, Taken };
    Answer answerOf(const WebConnection &connection) const;
    void released(qint64 bytes);
    void setDeadline(WebConnection &connection, Clock::time_point deadline);
    Clock::time_point nextReplyLook(const WebConnection &connection, Clock::time_point now) const;
    // Whether a reply's client has taken too little of it in time; else when to look again is set.
    bool replyIsDue(WebConnection &connection, Clock::time_point now);
    void expireDeadlines();
    void armDeadlineTimer();
    void noteBoundRefusal(ClientRefusal refusal, const QByteArray &peer, const QByteArray &why);
    static QByteArray peerText(quint32 address);

    int m_listening;
    int m_epoll;
    WebServerLimits m_limits;
    quint64 m_nextSerial;
    CommandBacklog *m_backlog;
    QSocketNotifier *m_notifier;
    QTimer m_deadlineTimer;
    Clock::time_point m_armedFor;
    MemoryTrim m_trim;
    bool m_acceptPaused = false;
    std::vector<char> m_readBuffer; // one for all connections: the reader keeps what it needs

    std::deque<WebConnection> m_pool; // stable addresses; epoll events name the index
    std::vector<WebConnection *> m_free;
    int m_openCount = 0;
    ConnectionQueue m_byAge; // every open connection, in accept order
    std::set<Deadline> m_deadlines;
    QHash<quint64, WebConnection *> m_running;
    qint64 m_heldBytes = 0; // of all connections together
    // The bounds each log their first refusal once for a run of the server.
    QList<ClientRefusal> m_noted;
};
