#pragma once

#include "mqtt/mqttsettings.h"
#include "mqtt/outbox.h"
#include "mqtt/tlscontextmaker.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QHostInfo;
class TrustedAuthorities;
class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

// The gateway's side of an MQTT broker: board lines out to <Topic>/line, board
// commands in from <Topic>/command, presence in <Topic>/status and <Topic>/port.
// libmosquitto speaks the protocol; this drives it from the thread's event loop
// (its socket behind notifiers, a timer for its keep-alive), so it never blocks
// and never runs a thread of its own. The host name is looked up off the thread
// (QHostInfo) and libmosquitto connects to the address it gave. Each connection
// gets a fresh libmosquitto instance: a lost one takes nothing with it, and the
// lines it had not got acknowledged go again, in order, on the next.
class MqttClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MqttClient)

public:
    // From the start of an attempt (the lookup excluded) to the broker's answer to CONNECT.
    static constexpr std::chrono::seconds kAnswerLimit{10};
    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLastRetry{60};
    static constexpr std::chrono::seconds kLossLogInterval{60};
    static constexpr int kKeepAliveSeconds = 30;
    // Lines sent and not yet acknowledged; what comes after waits in the outbox.
    static constexpr int kMaxInFlight = 1000;
    static constexpr qsizetype kMaxCommandBytes = 64 * 1024;
    // How long Stop and Exit wait for the waiting lines and "offline" to reach the broker.
    static constexpr std::chrono::milliseconds kStopLimit{1000};

    explicit MqttClient(QObject *parent = nullptr);
    // Stops, telling nobody.
    ~MqttClient() override;

    // From the settings file's [Mqtt] section: nothing when Broker is empty, one log line when the
    // values cannot be used, a warning when the file holding the password can be read by others.
    void start(const MqttSettingValues &values, const QString &programPath, const QString &settingsPath);
    void start(MqttSettings settings);
    // The program's one list, which an mqtts broker is verified against once it is loaded.
    void setTrustedAuthorities(const TrustedAuthorities *authorities) { m_authorities = authorities; }
    // Sends what waits and "offline", and disconnects, within kStopLimit; one log line counts the
    // lines that did not make it.
    void stop();
    bool isStarted() const { return m_settings.has_value(); }
    bool isConnected() const { return m_connected; }
    // Queued while the broker is away; nothing when not started.
    void publishLine(QByteArray line);
    // The board's port as the retained <Topic>/port says it: "open", "closed" or a waiting text.
    void setPortState(const QByteArray &text);

Q_SIGNALS:
    // An activity log line, without its timestamp.
    void logText(const QByteArray &text);
    // A message on <Topic>/command that may go to the board.
    void commandReceived(const QByteArray &command);

private:
    void lookUpBroker();
    // For mqtts: the program's one context, set for this broker; false while it is being made.
    bool prepareTls();
    void brokerFound(const QHostInfo &info);
    void connectTo(const QHostAddress &address);
    void readReady();
    void writeReady();
    void keepAlive();
    // After every call into libmosquitto: acts on what its callbacks noted.
    void settle(int result);
    // Once the broker took the connection.
    void takeConnection();
    void connectionEnded(const QString &reason);
    void tearDown();
    void sendWaitingLines();
    // The message id, 0 when it could not be handed over.
    int publishRetained(const QByteArray &topic, const QByteArray &text);
    void finish();
    // Runs the connection, blocking, until done() or the deadline.
    void runConnectionUntil(const std::function<bool()> &done, const QDeadlineTimer &deadline);
    QString reasonOf(int result, int errorNumber) const;

    static void onConnect(mosquitto *, void *client, int code);
    static void onDisconnect(mosquitto *, void *client, int code);
    static void onPublish(mosquitto *, void *client, int mid);
    static void onMessage(mosquitto *, void *client, const mosquitto_message *message);
    void takeMessage(const QByteArray &topic, const QByteArray &payload, bool retained);

    std::optional<MqttSettings> m_settings;
    Outbox m_outbox;
    QByteArray m_portState = "closed";

    mosquitto *m_connection = nullptr;
    const TrustedAuthorities *m_authorities = nullptr;
    TlsContextMaker m_tls;
    // An mqtts start waits for the context before it connects.
    bool m_waitingForTls = false;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    int m_lookupId = -1;
    bool m_connected = false;
    bool m_stopping = false;
    bool m_passwordWarned = false;
    // The stop's "offline", until the broker acknowledged it.
    int m_awaitedMid = 0;

    // What the callbacks noted during one call into libmosquitto.
    bool m_connackArrived = false;
    std::optional<QString> m_endReason;
    QList<QByteArray> m_commands;

    QTimer m_keepAlive;
    QTimer m_answerDeadline;
    QTimer m_retry;
    std::chrono::seconds m_retryDelay = kFirstRetry;
    QElapsedTimer m_lossLogged;
};
