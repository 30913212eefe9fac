#pragma once

#include "web/server/clientrefusal.h"
#include "web/server/webserverlimits.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>

class CommandBacklog;
class QThread;
class WebServerWorker;

// The command web server: every parameter of a request is a command, run on
// the thread that owns the server, in order, before the reply goes out. Its
// sockets live on a network thread of their own. Its port and limits change
// only while it is stopped.
class CommandWebServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandWebServer)

public:
    // Runs one trimmed command; fails with GatewayError, which turns the reply into 500.
    using CommandRunner = std::function<void(const QByteArray &command)>;

    explicit CommandWebServer(QObject *parent = nullptr);
    // A running server is stopped first.
    ~CommandWebServer() override;

    void setCommandRunner(CommandRunner runner) { m_runCommand = std::move(runner); }
    void setPort(int port) { m_port = port; }
    int port() const { return m_port; }
    void setLimits(const WebServerLimits &limits) { m_limits = limits; }
    // What waits for the main thread; a request that it does not take gets 503. Null: no bound.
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
    void runCommands(quint64 serial, const QList<QByteArray> &commands);
    void noteRefusal(ClientRefusal refusal, const QByteArray &peer, const QByteArray &why);

    CommandRunner m_runCommand;
    int m_port = 0;
    WebServerLimits m_limits;
    CommandBacklog *m_backlog = nullptr;
    quint64 m_runs = 0;
    QThread *m_thread = nullptr;
    WebServerWorker *m_worker = nullptr;
};
