#include "mqtt/brokeraddress.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/outbox.h"

#include <QTest>

// The MQTT side's pure parts: the broker's address, the defaults, the queue of lines.
class tst_MqttParts final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void brokerAddress_data();
    void brokerAddress();
    void defaultsComeFromHostAndProgram();
    void outboxKeepsOrderAndItsBounds();
    void outboxSendsAgainWhatWasNotAcknowledged();
};

void tst_MqttParts::brokerAddress_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port"); // 0: refused
    QTest::newRow("plain, default port")
        << QByteArray("mqtt://broker.local") << false << QByteArray("broker.local") << 1883;
    QTest::newRow("tls, default port")
        << QByteArray("mqtts://broker.local/") << true << QByteArray("broker.local") << 8883;
    QTest::newRow("scheme in capitals")
        << QByteArray("MQTTS://10.0.0.2:8884") << true << QByteArray("10.0.0.2") << 8884;
    QTest::newRow("IPv6 with port") << QByteArray("mqtt://[::1]:1884") << false << QByteArray("::1") << 1884;
    QTest::newRow("IPv6 without port")
        << QByteArray("mqtt://[fe80::1]") << false << QByteArray("fe80::1") << 1883;
    QTest::newRow("highest port") << QByteArray("mqtt://h:65535") << false << QByteArray("h") << 65535;
    for (const char *refused : {"tcp://h", "h:1883", "mqtt://", "mqtt://:1883", "mqtt://h:", "mqtt://h:0",
                                "mqtt://h:65536", "mqtt://h:+1", "mqtt://h:1883x", "mqtt://user@h",
                                "mqtt://h/path", "mqtt://[::1", "mqtt://[broker]:1", "mqtt://[::1]x",
                                "mqtt://h h", "mqtt://h:0001883", "mqtt://h\x7f", "mqtt://h\tx"})
        QTest::newRow(refused) << QByteArray(refused) << false << QByteArray() << 0;
    // Found by the fuzzer: the IPv6 parser stops at a NUL and took the bytes after it along.
    QTest::newRow("NUL in an IPv6 address")
        << QByteArray("mqtt://[::1\0\x11]", 14) << false << QByteArray() << 0;
}

void tst_MqttParts::brokerAddress() {
    QFETCH(const QByteArray, text);
    QFETCH(const bool, tls);
    QFETCH(const QByteArray, host);
    QFETCH(const int, port);
    const std::variant<BrokerAddress, QString> parsed = parseBrokerAddress(text);
    QCOMPARE(std::holds_alternative<BrokerAddress>(parsed), port != 0);
    if (port == 0)
        return;
    const BrokerAddress &address = std::get<BrokerAddress>(parsed);
    QCOMPARE(address.tls, tls);
    QCOMPARE(address.host, host);
    QCOMPARE(int(address.port), port);
}

void tst_MqttParts::defaultsComeFromHostAndProgram() {
    const auto settingsOf = [](const QString &program) {
        return std::get<MqttSettings>(mqttSettings({"mqtt://b", {}, {}, {}, {}}, "bench-pc", program));
    };
    const MqttSettings first = settingsOf(QStringLiteral("/opt/a/borvane_gw"));
    QCOMPARE(first.topic, QByteArray("borvane/bench-pc"));
    QCOMPARE(first.lineTopic(), QByteArray("borvane/bench-pc/line"));
    QVERIFY(first.clientId.startsWith("borvane-bench-pc-"));
    // Two copies on one computer are two clients; one copy is always the same client.
    QVERIFY(first.clientId != settingsOf(QStringLiteral("/opt/b/borvane_gw")).clientId);
    QCOMPARE(first.clientId, settingsOf(QStringLiteral("/opt/a/borvane_gw")).clientId);
    QVERIFY(std::holds_alternative<MqttOff>(mqttSettings({}, "bench-pc", QString())));
    const MqttSettings given =
        std::get<MqttSettings>(mqttSettings({"mqtt://b", "plant/line-3/", "gw-7", "u", "p"}, "x", QString()));
    QCOMPARE(given.topic, QByteArray("plant/line-3"));
    QCOMPARE(given.clientId, QByteArray("gw-7"));
}

void tst_MqttParts::outboxKeepsOrderAndItsBounds() {
    Outbox outbox;
    for (int i = 0; i < Outbox::kMaxLines + 5; ++i)
        outbox.push(QByteArray::number(i));
    QCOMPARE(outbox.size(), Outbox::kMaxLines);
    QCOMPARE(*outbox.nextUnsent(), QByteArray("5"));
    QCOMPARE(outbox.takeDropped(), 5);
    QCOMPARE(outbox.takeDropped(), 0);

    Outbox bytes;
    const QByteArray mebibyte(1024 * 1024, 'm');
    for (int i = 0; i < 20; ++i)
        bytes.push(mebibyte);
    QCOMPARE(bytes.bytes(), 16 * qint64(mebibyte.size()));
    QCOMPARE(bytes.takeDropped(), 4);
    // A line larger than the whole bound still goes, alone.
    bytes.push(QByteArray(Outbox::kMaxBytes + 1, 'x'));
    QCOMPARE(bytes.size(), 1);
}

void tst_MqttParts::outboxSendsAgainWhatWasNotAcknowledged() {
    Outbox outbox;
    for (const char *line : {"a", "b", "c", "d"})
        outbox.push(line);
    for (int mid = 1; mid <= 3; ++mid)
        outbox.markSent(mid);
    outbox.acknowledge(2); // out of order: "a" still waits, so "b" stays too
    QCOMPARE(outbox.size(), 4);
    outbox.acknowledge(1);
    QCOMPARE(outbox.size(), 2);
    QCOMPARE(outbox.sentCount(), 1);
    outbox.acknowledge(99); // an acknowledgement of nothing known changes nothing
    outbox.resendAll();
    QCOMPARE(outbox.sentCount(), 0);
    QCOMPARE(*outbox.nextUnsent(), QByteArray("c"));
}

QTEST_GUILESS_MAIN(tst_MqttParts)
#include "tst_mqttparts.moc"
