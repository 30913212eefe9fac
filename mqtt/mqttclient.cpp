/*
 * Keeps one broker connection going from the event loop, as a cycle of lookup, connect, run and
 * retry. start() stores the settings and enters at lookUpBroker(), which leads to connectTo();
 * from then on the notifiers and the keep-alive timer call into libmosquitto. Its callbacks run
 * inside those calls and note their news in members, and settle() acts on the notes once the call
 * has returned. There the connection is either taken further or ended, and connectionEnded() arms
 * the timer that leads back to the lookup. m_settings is set exactly while the client is started,
 * and much of the code reads it unchecked.
 */
#include "mqtt/mqttclient.h"

#include "base/textutil.h"
#include "web/net/certificatefault.h"
#include "web/net/socketerror.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QSysInfo>

#include <mosquitto.h>

#include <cerrno>

#include <poll.h>

namespace {

// Once per process; a static's initialisation rather than std::call_once, whose thread-local state would make
// the program name the dynamic loader, which its package cannot depend on.
void initLibrary() {
    static const int initialized = mosquitto_lib_init();
    Q_UNUSED(initialized);
}

MqttClient *clientOf(void *client) {
    return static_cast<MqttClient *>(client);
}

} // namespace

MqttClient::MqttClient(QObject *parent)
    : QObject(parent) {
    m_keepAlive.setInterval(std::chrono::seconds(1));
    connect(&m_keepAlive, &QTimer::timeout, this, &MqttClient::keepAlive);
    m_answerDeadline.setSingleShot(true);
    m_answerDeadline.setInterval(kAnswerLimit);
    connect(&m_answerDeadline, &QTimer::timeout, this, [this] {
        connectionEnded(QStringLiteral("no answer from the broker within %1 s").arg(kAnswerLimit.count()));
    });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttClient::lookUpBroker);
    // The flag is used up here, so a context that becomes ready with no attempt waiting for it
    // starts no connection.
    connect(&m_tls, &TlsContextMaker::ready, this, [this] {
        if (std::exchange(m_waitingForTls, false))
            lookUpBroker();
    });
}

MqttClient::~MqttClient() {
    // Whoever listened may be half gone already.
    blockSignals(true);
    finish();
}

// Counts after finish() has had its time: 3 lines still in the outbox and 2 dropped earlier are
// logged as 5. The fresh outbox keeps those lines from going out after a later start; a restart
// through start() alone calls only finish() and so keeps them.
void MqttClient::stop() {
    finish();
    if (const qint64 dropped = m_outbox.size() + m_outbox.takeDropped())
        Q_EMIT logText("MQTT: " + QByteArray::number(dropped) +
                       " board lines had not reached the broker at the stop");
    m_outbox = Outbox();
}

// Says goodbye in order: waiting lines, then "offline", then DISCONNECT. All three waits share one
// deadline, so if the lines take 900 of the 1000 ms, 100 are left for the rest. m_stopping keeps a
// connection that ends meanwhile from arming the retry timer. The settings go last because the
// waits still send through them.
void MqttClient::finish() {
    if (!m_settings)
        return;
    m_stopping = true;
    const QDeadlineTimer deadline(kStopLimit);
    runConnectionUntil([this] { return m_outbox.size() == 0; }, deadline);
    // Tested after the wait, which may itself have lost the connection.
    if (m_connected) {
        // Closed only once the broker has answered: a close with its answer unread would be a reset,
        // which can take the DISCONNECT after it away and have the broker send the last will as well.
        m_awaitedMid = publishRetained(m_settings->statusTopic(), "offline");
        runConnectionUntil([this] { return m_awaitedMid == 0; }, deadline);
        // The wait above may have torn the connection down and left a null pointer; libmosquitto
        // answers that with an error code, and the next wait ends at once because m_connected is
        // false.
        mosquitto_disconnect(m_connection);
        runConnectionUntil([this] { return !mosquitto_want_write(m_connection); }, deadline);
    }
    tearDown();
    m_waitingForTls = false;
    m_retry.stop();
    m_retryDelay = kFirstRetry;
    m_lossLogged.invalidate();
    m_settings.reset();
    m_stopping = false;
}

// With no broker set or with unusable values this returns before the other start(), and so before
// its finish(): a client that is already running goes on with its old settings unless stop() is
// called.
void MqttClient::start(const MqttSettingValues &values, const QString &programPath,
                       const QString &settingsPath) {
    std::variant<MqttSettings, MqttOff, QString> settings =
        mqttSettings(values, QSysInfo::machineHostName().toUtf8(), programPath);
    if (const QString *error = std::get_if<QString>(&settings))
        Q_EMIT logText(error->toUtf8());
    if (!std::holds_alternative<MqttSettings>(settings))
        return;
    // The flag comes last in the condition, so it is set only when the warning is really given,
    // and the warning comes once per client.
    if (!values.password.isEmpty() && readableByOthers(settingsPath) &&
        !std::exchange(m_passwordWarned, true))
        Q_EMIT logText("MQTT: warning: other users can read " + QFile::encodeName(settingsPath) +
                       ", which holds the MQTT password (chmod 600 keeps it yours)");
    start(std::get<MqttSettings>(std::move(settings)));
}

// The old connection is finished before its settings are replaced, since its "offline" belongs on
// the old topic.
void MqttClient::start(MqttSettings settings) {
    finish();
    initLibrary();
    m_settings = std::move(settings);
    lookUpBroker();
}

void MqttClient::publishLine(QByteArray line) {
    if (!m_settings)
        return;
    m_outbox.push(std::move(line));
    if (m_connected)
        sendWaitingLines();
}

// The text is kept even while there is no connection, because takeConnection() publishes it at
// each new one.
void MqttClient::setPortState(const QByteArray &text) {
    if (text == m_portState)
        return;
    m_portState = text;
    if (m_connected)
        publishRetained(m_settings->portTopic(), m_portState);
}

// Returning false arms no timer: the ready signal carries the attempt on. The context outlives
// single connections, so the host to verify is set again for each attempt.
bool MqttClient::prepareTls() {
    VerifiedTlsContext *context = m_tls.context();
    if (!context) {
        m_waitingForTls = true;
        m_tls.make(m_authorities);
        return false;
    }
    context->setHost(m_settings->address.host);
    return true;
}

// A slow resolver blocks a thread of Qt's, never this one.
void MqttClient::lookUpBroker() {
    if (!m_settings || (m_settings->address.tls && !prepareTls()))
        return;
    // An address given as digits needs no lookup and connects right away.
    const QHostAddress literal(QString::fromLatin1(m_settings->address.host));
    if (!literal.isNull()) {
        connectTo(literal);
        return;
    }
    m_lookupId =
        QHostInfo::lookupHost(QString::fromUtf8(m_settings->address.host), this, &MqttClient::brokerFound);
}

// The id is cleared first, so that tearDown() does not abort a lookup that has already ended. Only
// the first address found is tried; a failure leads to a new lookup after the retry delay.
void MqttClient::brokerFound(const QHostInfo &info) {
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        connectionEnded(QStringLiteral("host %1 not found").arg(QString::fromUtf8(m_settings->address.host)));
        return;
    }
    connectTo(info.addresses().first());
}

void MqttClient::connectTo(const QHostAddress &address) {
    const MqttSettings &settings = *m_settings;
    // The clean session (true) has the broker forget the subscription when the connection goes,
    // which is why takeConnection() subscribes each time. The last argument comes back to the
    // callbacks as their client pointer.
    m_connection = mosquitto_new(settings.clientId.constData(), true, this);
    if (!m_connection) {
        connectionEnded(QStringLiteral("out of memory"));
        return;
    }
    mosquitto_connect_callback_set(m_connection, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_connection, &MqttClient::onDisconnect);
    mosquitto_publish_callback_set(m_connection, &MqttClient::onPublish);
    mosquitto_message_callback_set(m_connection, &MqttClient::onMessage);
    // Room for the presence messages beside the lines, so they never wait behind them.
    mosquitto_int_option(m_connection, MOSQ_OPT_SEND_MAXIMUM, kMaxInFlight + 8);
    mosquitto_int_option(m_connection, MOSQ_OPT_TCP_NODELAY, 1);
    // The will travels inside CONNECT, so it must be set before connecting. 7 is the length of
    // "offline", the same retained text that finish() publishes on an orderly stop.
    mosquitto_will_set(m_connection, settings.statusTopic().constData(), 7, "offline", 1, true);
    if (!settings.username.isEmpty())
        mosquitto_username_pw_set(m_connection, settings.username.constData(),
                                  settings.password.isEmpty() ? nullptr : settings.password.constData());
    if (settings.address.tls) {
        // A failure left from an earlier attempt would otherwise be given by reasonOf() as the
        // cause of this one.
        m_tls.context()->clearFailure();
        mosquitto_void_option(m_connection, MOSQ_OPT_SSL_CTX, m_tls.context()->context());
        // With 0, libmosquitto leaves the options of the supplied context as they are.
        mosquitto_int_option(m_connection, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    }
    m_answerDeadline.start();
    // settle() reads errno after the call, so a value left by something earlier must not pass for
    // this call's error.
    errno = 0;
    const int result = mosquitto_connect_async(m_connection, address.toString().toLatin1().constData(),
                                               settings.address.port, kKeepAliveSeconds);
    const int socket = mosquitto_socket(m_connection);
    if (result == MOSQ_ERR_SUCCESS && socket >= 0) {
        m_readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
        connect(m_readNotifier, &QSocketNotifier::activated, this, &MqttClient::readReady);
        m_writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
        connect(m_writeNotifier, &QSocketNotifier::activated, this, &MqttClient::writeReady);
        m_keepAlive.start();
    }
    // Success without a socket would leave nothing to watch, so it is turned into an error that
    // leads to a retry. On real success settle() also sets the write notifier to match what is
    // waiting.
    settle(result == MOSQ_ERR_SUCCESS && socket < 0 ? MOSQ_ERR_NO_CONN : result);
}

void MqttClient::readReady() {
    errno = 0;
    settle(mosquitto_loop_read(m_connection, 1));
}

void MqttClient::writeReady() {
    errno = 0;
    settle(mosquitto_loop_write(m_connection, 1));
}

void MqttClient::keepAlive() {
    errno = 0;
    settle(mosquitto_loop_misc(m_connection));
}

void MqttClient::settle(int result) {
    // Read before anything else here can overwrite it.
    const int errorNumber = errno;
    // A command that came just before the connection went still counts.
    const QList<QByteArray> commands = std::exchange(m_commands, {});
    // A reason noted by a callback is kept over the result code, as it came first and may say
    // more, such as the broker's refusal.
    if (result != MOSQ_ERR_SUCCESS && !m_endReason)
        m_endReason = reasonOf(result, errorNumber);
    if (m_endReason) {
        // The exchange moves the text out of the member; a reference to the member itself would
        // dangle once tearDown() resets it.
        connectionEnded(*std::exchange(m_endReason, std::nullopt));
    } else {
        takeConnection();
    }
    // Emitted last: what the receiver does may come back here.
    for (const QByteArray &command : commands)
        Q_EMIT commandReceived(command);
}

// Runs after each call that did not end the connection. The first part runs once per connection,
// on the broker's acceptance; the rest refills the window after acknowledgements.
void MqttClient::takeConnection() {
    if (std::exchange(m_connackArrived, false)) {
        m_answerDeadline.stop();
        m_connected = true;
        // Only an accepted connection resets the delay, so a broker that answers but refuses is
        // still asked less and less often.
        m_retryDelay = kFirstRetry;
        m_lossLogged.invalidate();
        Q_EMIT logText("MQTT: connected to " + m_settings->broker);
        if (const qint64 dropped = m_outbox.takeDropped())
            Q_EMIT logText("MQTT: " + QByteArray::number(dropped) +
                           " board lines were dropped while the broker was away (the queue was full)");
        publishRetained(m_settings->statusTopic(), "online");
        publishRetained(m_settings->portTopic(), m_portState);
        mosquitto_subscribe(m_connection, nullptr, m_settings->commandTopic().constData(), 1);
    }
    sendWaitingLines();
    // A socket is writable nearly all the time, so a write notifier left on with nothing to send
    // would keep the event loop spinning.
    if (m_connection && m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_connection));
}

QString MqttClient::reasonOf(int result, int errorNumber) const {
    switch (result) {
    case MOSQ_ERR_ERRNO:
        return socketErrorMessage(errorNumber).replace(QLatin1String("\r\n"), QLatin1String(" "));
    case MOSQ_ERR_CONN_LOST:
        return QStringLiteral("the broker closed the connection");
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("no answer from the broker within the keep-alive");
    case MOSQ_ERR_TLS:
        // The context's own failure text is preferred, since libmosquitto's code only says that
        // TLS failed.
        return m_tls.context() && !m_tls.context()->failure().isEmpty()
                   ? m_tls.context()->failure()
                   : tlsFailureMessage(QStringLiteral("the handshake failed"));
    default:
        return QString::fromUtf8(mosquitto_strerror(result));
    }
}

// Lines sent but not acknowledged are set to go again, so the broker may get a line twice if only
// its acknowledgement was lost. This comes before the m_stopping test, so it also holds during a
// stop.
void MqttClient::connectionEnded(const QString &reason) {
    tearDown();
    m_outbox.resendAll();
    if (m_stopping)
        return;
    // A loss within 60 seconds of the last logged one is retried without a log line.
    if (!m_lossLogged.isValid() ||
        m_lossLogged.hasExpired(std::chrono::milliseconds(kLossLogInterval).count())) {
        Q_EMIT logText("MQTT: connection lost (" + reason.toUtf8() + "), retrying");
        m_lossLogged.start();
    }
    m_retry.start(m_retryDelay);
    // The waits run 1, 2, 4, 8, 16, 32 and then 60 seconds, as 64 is cut to kLastRetry.
    m_retryDelay = std::min(m_retryDelay * 2, kLastRetry);
}

// Works at any stage of an attempt: each handle is emptied as it is released, so a second call
// finds nothing to release.
void MqttClient::tearDown() {
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(std::exchange(m_lookupId, -1));
    // The notifiers go before the socket they watch.
    delete std::exchange(m_readNotifier, nullptr);
    delete std::exchange(m_writeNotifier, nullptr);
    if (m_connection)
        mosquitto_destroy(std::exchange(m_connection, nullptr));
    m_keepAlive.stop();
    m_answerDeadline.stop();
    m_connected = false;
    // What the gone connection's callbacks noted must not end the next one.
    m_connackArrived = false;
    m_endReason.reset();
    m_awaitedMid = 0;
    m_commands.clear();
}

// Fills the window up to kMaxInFlight and stops; acknowledgements make room, and the next settle()
// continues.
void MqttClient::sendWaitingLines() {
    const QByteArray topic = m_settings->lineTopic();
    while (m_connected && m_outbox.sentCount() < kMaxInFlight) {
        const QByteArray *line = m_outbox.nextUnsent();
        if (!line)
            return;
        int mid = 0;
        errno = 0;
        const int result = mosquitto_publish(m_connection, &mid, topic.constData(), int(line->size()),
                                             line->constData(), 1, false);
        if (result != MOSQ_ERR_SUCCESS) {
            // Called from settle() too: the end is acted on there or on the next event.
            m_endReason = reasonOf(result, errno);
            // Success is passed because m_endReason already holds the cause, which settle() finds
            // first.
            QMetaObject::invokeMethod(
                this, [this] { settle(MOSQ_ERR_SUCCESS); }, Qt::QueuedConnection);
            return;
        }
        // Must follow each successful publish, or nextUnsent() would offer the same line again.
        m_outbox.markSent(mid);
    }
}

// Sent with QoS 1 and the retain flag, so a later subscriber gets the current state at once. By
// MQTT's rules an empty text would clear the retained message instead.
int MqttClient::publishRetained(const QByteArray &topic, const QByteArray &text) {
    int mid = 0;
    mosquitto_publish(m_connection, &mid, topic.constData(), int(text.size()), text.constData(), 1, true);
    return mid;
}

// Blocking, and only for a bounded time at a stop: the program is ending or the user asked for it.
void MqttClient::runConnectionUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline) {
    while (m_connected && mosquitto_socket(m_connection) >= 0 && !done() && !deadline.hasExpired()) {
        // Room to write is polled for only when something waits; otherwise poll() would return at
        // once, over and over.
        const bool writing = mosquitto_want_write(m_connection);
        pollfd entry{mosquitto_socket(m_connection), short(POLLIN | (writing ? POLLOUT : 0)), 0};
        // A timeout and a failed poll() both end the wait early, so callers cannot take a return
        // to mean that done() holds.
        if (::poll(&entry, 1, int(deadline.remainingTime())) <= 0)
            return;
        // poll() reports errors and hang-ups unasked; the read turns them into an end of the
        // connection.
        if (entry.revents & (POLLIN | POLLERR | POLLHUP))
            readReady();
        // The read may have ended the connection and destroyed the instance, hence the new test.
        if (m_connected && (entry.revents & POLLOUT))
            writeReady();
    }
}

// Only notes the answer: tearing down here would destroy the instance while libmosquitto is still
// running in it.
void MqttClient::onConnect(mosquitto *, void *client, int code) {
    MqttClient *self = clientOf(client);
    if (code == 0)
        self->m_connackArrived = true;
    else
        self->m_endReason = QString::fromUtf8(mosquitto_connack_string(code));
}

void MqttClient::onDisconnect(mosquitto *, void *client, int code) {
    MqttClient *self = clientOf(client);
    // Code 0 means the disconnect was asked for, as in finish(), where m_stopping keeps this
    // reason out of the log.
    if (!self->m_endReason)
        self->m_endReason = self->reasonOf(code == 0 ? MOSQ_ERR_CONN_LOST : code, errno);
}

void MqttClient::onPublish(mosquitto *, void *client, int mid) {
    MqttClient *self = clientOf(client);
    if (mid == self->m_awaitedMid)
        self->m_awaitedMid = 0;
    // Ids of the retained messages arrive here too, so the outbox is also handed ids that it never
    // marked as sent.
    self->m_outbox.acknowledge(mid);
}

// The message belongs to libmosquitto and is freed after the callback, so topic and payload are
// copied. The explicit length keeps NUL bytes in the payload.
void MqttClient::onMessage(mosquitto *, void *client, const mosquitto_message *message) {
    clientOf(client)->takeMessage(
        QByteArray(message->topic),
        QByteArray(static_cast<const char *>(message->payload), message->payloadlen), message->retain);
}

void MqttClient::takeMessage(const QByteArray &topic, const QByteArray &payload, bool retained) {
    if (topic != m_settings->commandTopic())
        return;
    if (retained) {
        // Kept by the broker from some time ago: it would run again at every reconnect.
        Q_EMIT logText("MQTT: a retained command was not run; commands are sent without the retain flag");
    } else if (payload.size() > kMaxCommandBytes) {
        // 65536 bytes pass and 65537 are refused; the number in the text has to follow
        // kMaxCommandBytes.
        Q_EMIT logText("MQTT: a command of " + QByteArray::number(payload.size()) +
                       " bytes was refused, at most 65536 are taken");
    } else if (trimmedText(payload).startsWith("cmd:")) {
        Q_EMIT logText("MQTT: a PC command was refused; MQTT carries commands for the board only");
    } else {
        // Held until settle() emits it, after the call into libmosquitto has returned, so a
        // receiver may stop the client in response.
        m_commands.append(payload);
    }
}
