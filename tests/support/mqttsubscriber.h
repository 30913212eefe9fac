#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

class MosquittoBroker;

// One message as a subscriber got it.
struct MqttMessage {
    QByteArray topic;
    QByteArray payload;
    bool retained = false;

    bool operator==(const MqttMessage &) const = default;
};

// mosquitto_sub on everything below a topic, QoS 1, each message read whole
// (its payload printed in hex). With a client id its session stays on the broker
// while it is away, so what is published meanwhile waits for it.
class MqttSubscriber final {
public:
    MqttSubscriber(const MosquittoBroker &broker, const QByteArray &topic, const QByteArray &clientId = {});
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    // Waits until the broker has the subscription: a message of the subscriber's own comes back.
    bool waitUntilSubscribed();
    const QList<MqttMessage> &messages();
    // The payloads of the messages on the topic, in the order they came.
    QList<QByteArray> payloadsOf(const QByteArray &topic);
    // Waits until a message with this payload came on the topic.
    bool waitFor(const QByteArray &topic, const QByteArray &payload);

private:
    void readMessages();

    const MosquittoBroker &m_broker;
    QByteArray m_topic;
    QProcess m_process;
    QByteArray m_pending;
    QList<MqttMessage> m_messages;
};

// Publishes one message with mosquitto_pub, QoS 1; true when it went.
bool publishMqtt(const MosquittoBroker &broker, const QByteArray &topic, const QByteArray &payload,
                 bool retained = false);
