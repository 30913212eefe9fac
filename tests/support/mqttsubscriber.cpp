/*
 * Runs the Mosquitto command-line clients as child processes and turns the subscriber's output
 * into messages. Output gathers in m_pending until a line is whole, then readMessages() parses it
 * into m_messages, which the queries and waits search. Messages are never removed, so a wait also
 * succeeds on one that came earlier. The broker is held by reference and must outlive the
 * subscriber.
 */
#include "tests/support/mqttsubscriber.h"

#include "tests/support/mosquittobroker.h"
#include "tests/support/testwait.h"

#include <QTest>

#include <algorithm>

MqttSubscriber::MqttSubscriber(const MosquittoBroker &broker, const QByteArray &topic,
                               const QByteArray &clientId)
    : m_broker(broker)
    , m_topic(topic) {
    QStringList arguments = broker.clientArguments();
    // Prints topic, retained flag and hex payload: "a/b 1 6869" is read as a retained "hi" on a/b.
    // Hex keeps line breaks and spaces in a payload from splitting the line.
    arguments << QStringLiteral("-t") << QString::fromUtf8(topic + "/#") << QStringLiteral("-q")
              << QStringLiteral("1") << QStringLiteral("-F") << QStringLiteral("%t %r %x");
    // Keeping the session (-c) needs a fixed id, by which the broker knows the returning client.
    if (!clientId.isEmpty())
        arguments << QStringLiteral("-c") << QStringLiteral("-i") << QString::fromUtf8(clientId);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readMessages(); });
    m_process.start(QStringLiteral("mosquitto_sub"), arguments);
    m_process.waitForStarted(kWaitMs);
}

MqttSubscriber::~MqttSubscriber() {
    m_process.kill();
    m_process.waitForFinished(kWaitMs);
}

void MqttSubscriber::readMessages() {
    m_pending += m_process.readAllStandardOutput();
    qsizetype end;
    // A line still without its end stays in m_pending for the next read.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QList<QByteArray> fields = m_pending.left(end).split(' ');
        m_pending.remove(0, end + 1);
        // An empty payload still gives three fields, the last one empty; a topic with a space
        // gives more, and its message is skipped.
        if (fields.size() == 3)
            m_messages.append({fields[0], QByteArray::fromHex(fields[2]), fields[1] == "1"});
    }
}

const QList<MqttMessage> &MqttSubscriber::messages() {
    readMessages();
    return m_messages;
}

QList<QByteArray> MqttSubscriber::payloadsOf(const QByteArray &topic) {
    QList<QByteArray> payloads;
    for (const MqttMessage &message : messages())
        if (message.topic == topic)
            payloads.append(message.payload);
    return payloads;
}

bool MqttSubscriber::waitFor(const QByteArray &topic, const QByteArray &payload) {
    // qWaitFor() runs the event loop between looks, which lets the child's output come in.
    return QTest::qWaitFor([&] { return payloadsOf(topic).contains(payload); }, kWaitMs);
}

bool MqttSubscriber::waitUntilSubscribed() {
    const QByteArray topic = m_topic + "/subscribed";
    // Sent again until one arrives: the first ones may come before the subscription.
    return QTest::qWaitFor(
        [&] {
            // Each try allows a second for the message to return. Several may arrive in the end,
            // so messages() can hold more than one "yes".
            return publishMqtt(m_broker, topic, "yes") &&
                   QTest::qWaitFor([&] { return payloadsOf(topic).contains("yes"); }, 1000);
        },
        kWaitMs);
}

bool publishMqtt(const MosquittoBroker &broker, const QByteArray &topic, const QByteArray &payload,
                 bool retained) {
    QStringList arguments = broker.clientArguments();
    // With -s all of standard input is one message, so the payload may hold line breaks or zero
    // bytes.
    arguments << QStringLiteral("-t") << QString::fromUtf8(topic) << QStringLiteral("-q")
              << QStringLiteral("1") << QStringLiteral("-s");
    if (retained)
        arguments << QStringLiteral("-r");
    QProcess publisher;
    publisher.setProcessChannelMode(QProcess::ForwardedChannels);
    publisher.start(QStringLiteral("mosquitto_pub"), arguments);
    if (!publisher.waitForStarted(kWaitMs))
        return false;
    publisher.write(payload);
    // mosquitto_pub reads until the end of its input; without this it would never publish, and the
    // wait below would time out.
    publisher.closeWriteChannel();
    return publisher.waitForFinished(kWaitMs) && publisher.exitStatus() == QProcess::NormalExit &&
           publisher.exitCode() == 0;
}
