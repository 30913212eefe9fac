#pragma once

#include "base/commandbacklog.h"
#include "base/memorytrim.h"
#include "web/server/clientrefusal.h"
#include "web/server/webserverlimits.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class QThread;
class WebServerWorker;

// The command web server: every parameter of a request is a command, handed
// to the thread that owns the server to run in order; the reply goes out when
// they ran. Its sockets live on a network thread of their own. Its port,
// limits and backlog change only while it is stopped.
class CommandWebServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandWebServer)

public:
    // Called once when a request's commands ran, with the message of the one that failed (the reply is then
    // 500).
    using CommandsRan = std::function<void(const std::optional<QString> &failure)>;
    // Runs a request's trimmed commands in order, now or later, in the lane and turn of their
    // ticket in the backlog (none without a backlog), then calls ran.
    using CommandRunner = std::function<void(const QList<QByteArray> &commands,
                                             const std::optional<CommandTicket> &ticket, CommandsRan ran)>;

    explicit CommandWebServer(QObject *parent = nullptr);
    // A running server is stopped first.
    ~CommandWebServer() override;

    void setCommandRunner(CommandRunner runner) { m_runCommands = std::move(runner); }
    void setPort(int port) { m_port = port; }
    int port() const { return m_port; }
    void setLimits(const WebServerLimits &limits) { m_limits = limits; }
    // What waits for the main thread: a request's commands count here from the network thread's
    // hand-over until they ran, also across a stop; one that it does not take gets 503 (413 when
    // the request alone would take too long). Null: no bound.
    void setBacklog(CommandBacklog *backlog) { m_backlog = backlog; }

    // Listens on the port and serves; returns why it cannot (empty when it runs). A failed
    // start leaves nothing open. Started while running, it starts again on the current port.
    QString start();
    // Closes the listening socket and every connection at once.
    void stop();
    bool isActive() const { return m_worker != nullptr; }

Q_SIGNALS:
    // A client was turned away: each refused PC command, and the first refusal by each bound in
    // a run of the server. The text is for the activity log.
    void clientRefused(const QByteArray &text);

private:
    void runCommands(quint64 serial, const QList<QByteArray> &commands, const CommandTicket &ticket);
    void commandsRan(quint64 serial, const CommandTicket &ticket, const std::optional<QString> &failure);
    void noteRefusal(ClientRefusal refusal, const QByteArray &peer, const QByteArray &why);

    CommandRunner m_runCommands;
    CommandBacklog *m_backlog = nullptr;
    int m_port = 0;
    WebServerLimits m_limits;
    quint64 m_runs = 0;
    QThread *m_thread = nullptr;
    WebServerWorker *m_worker = nullptr;
    MemoryTrim m_trim;
};
