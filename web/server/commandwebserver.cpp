#include "web/server/commandwebserver.h"

#include "web/server/replypage.h"
#include "web/server/serverendpoints.h"
#include "web/server/webserverworker.h"

#include <QPointer>
#include <QThread>

#include <sys/resource.h>

namespace {

// Descriptors besides the connections: the program's own files, sockets and pipes.
constexpr rlim_t kOtherDescriptors = 256;
// Serials of one run's connections never meet those of another run.
constexpr int kSerialRunShift = 40;

// The usual soft limit of 1,024 open files would not leave room for the connections.
void raiseOpenFileLimit(int connections) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    const rlim_t wanted = rlim_t(connections) + kOtherDescriptors;
    if (limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

CommandWebServer::CommandWebServer(QObject *parent)
    : QObject(parent)
    , m_trim(this) {}

CommandWebServer::~CommandWebServer() {
    stop();
}

QString CommandWebServer::start() {
    stop();
    const ServerEndpoints endpoints = openServerEndpoints(m_port);
    if (endpoints.descriptor < 0)
        return endpoints.error;
    raiseOpenFileLimit(m_limits.maxConnections);

    ++m_runs;
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("web server"));
    m_worker = new WebServerWorker(endpoints.descriptor, m_limits, m_runs << kSerialRunShift, m_backlog);
    m_worker->moveToThread(m_thread);
    // The worker closes its sockets on its own thread as that thread ends.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &WebServerWorker::commandsReady, this, &CommandWebServer::runCommands);
    connect(m_worker, &WebServerWorker::refused, this, &CommandWebServer::noteRefusal);
    m_thread->start();
    return QString();
}

void CommandWebServer::stop() {
    if (!m_thread)
        return;
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    m_worker = nullptr;
}

// Commands handed over before a stop still run; only their reply has nowhere to go.
void CommandWebServer::runCommands(quint64 serial, const QList<QByteArray> &commands,
                                   const CommandTicket &ticket) {
    m_runCommands(commands, m_backlog ? std::optional(ticket) : std::nullopt,
                  [server = QPointer(this), serial, ticket](const std::optional<QString> &failure) {
                      if (server)
                          server->commandsRan(serial, ticket, failure);
                  });
}

void CommandWebServer::commandsRan(quint64 serial, const CommandTicket &ticket,
                                   const std::optional<QString> &failure) {
    if (m_backlog)
        m_backlog->release(ticket);
    // What a large request's commands took goes back to the system, not only to the C library.
    m_trim.freed(ticket.bytes);
    // The serial tells whether the reply still has its connection: a Stop may have come meanwhile.
    if (!m_worker || serial >> kSerialRunShift != m_runs)
        return;
    QMetaObject::invokeMethod(
        m_worker,
        [worker = m_worker, serial, failed = failure.has_value(),
         body = failure ? failurePage(*failure) : QByteArray()] {
            worker->commandsRan(serial, failed, body);
        },
        Qt::QueuedConnection);
}

void CommandWebServer::noteRefusal(ClientRefusal refusal, const QByteArray &peer, const QByteArray &why) {
    Q_EMIT clientRefused(clientRefusalText(refusal, peer, why));
}
