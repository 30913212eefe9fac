#include "tests/support/mosquittobroker.h"
#include "tests/support/mqttsubscriber.h"
#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"

#include <QTest>

#include <algorithm>
#include <csignal>

namespace {

constexpr char kTopic[] = "test/gateway";

// The real program with a board on a pseudo-terminal, connected at start, and
// MQTT on with the given broker.
class MqttGateway final {
public:
    explicit MqttGateway(const QByteArray &broker) {
        if (!m_devices.plug(m_board) || !m_program.isValid())
            return;
        writeFileBytes(m_program.settingsPath(), "[User]\r\nPort=0\r\nAutoStart=1\r\n[Mqtt]\r\nBroker=" +
                                                     broker + "\r\nTopic=" + kTopic + "\r\n");
        m_program.process().setProcessChannelMode(QProcess::ForwardedChannels);
        m_started = m_program.start() &&
                    QTest::qWaitFor([this] { return m_program.holdsOpen(m_board.slavePath()); }, kWaitMs);
    }

    bool isStarted() const { return m_started; }
    PseudoTerminal &board() { return m_board; }
    ProgramCopy &program() { return m_program; }

private:
    DeviceFolder m_devices;
    PseudoTerminal m_board;
    ProgramCopy m_program;
    bool m_started = false;
};

QByteArray topic(const char *leaf) {
    return QByteArray(kTopic) + '/' + leaf;
}

QList<QByteArray> numberedLines(const QByteArray &prefix, int count) {
    QList<QByteArray> lines;
    for (int i = 1; i <= count; ++i)
        lines.append(prefix + QByteArray::number(i));
    return lines;
}

QByteArray boardBytesOf(const QList<QByteArray> &lines) {
    return lines.join('\r') + '\r';
}

// QoS 1 may deliver a message again; what counts is that each came, in order, at most twice.
QList<QByteArray> firstDeliveries(const QList<QByteArray> &payloads) {
    QList<QByteArray> first;
    for (const QByteArray &payload : payloads) {
        if (!first.contains(payload))
            first.append(payload);
        else if (payloads.count(payload) > 2)
            qWarning("delivered more than twice: %s", payload.constData());
    }
    return first;
}

} // namespace

// The program's MQTT side against a real Mosquitto broker.
class tst_Mqtt final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void boardLinesArriveByteForByteInOrder_data();
    void boardLinesArriveByteForByteInOrder();
    void commandMessagesReachTheBoard();
    void linesWaitWhileTheBrokerIsAway();
    void presenceIsRetainedAndTheLastWillSaysOffline();
};

void tst_Mqtt::boardLinesArriveByteForByteInOrder_data() {
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("mqtt") << QString() << QByteArray();
    QTest::newRow("mqtts, the test authority trusted") << QStringLiteral("server") << QByteArray("localhost");
    // No server name goes out for an address; the certificate names it as an IP address.
    QTest::newRow("mqtts to an address") << QStringLiteral("server") << QByteArray("127.0.0.1");
}

void tst_Mqtt::boardLinesArriveByteForByteInOrder() {
    QFETCH(const QString, certificate);
    QFETCH(const QByteArray, host);
    trustTestAuthority(); // the program inherits it
    MosquittoBroker broker(certificate);
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker, kTopic);
    QVERIFY(subscriber.waitUntilSubscribed());
    MqttGateway gateway(broker.url(host));
    QVERIFY(gateway.isStarted());

    QByteArray everyByte;
    for (int c = 0; c < 256; ++c)
        if (c != '\r')
            everyByte += char(c);
    QList<QByteArray> lines{"T=21.5", "", "  blanks kept  ", "a\nb\tc", everyByte, QByteArray(100000, 'x')};
    lines += numberedLines("line ", 2000);
    QVERIFY(gateway.board().send(boardBytesOf(lines)));
    QVERIFY(subscriber.waitFor(topic("line"), "line 2000"));
    QCOMPARE(subscriber.payloadsOf(topic("line")), lines);
}

void tst_Mqtt::commandMessagesReachTheBoard() {
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker, kTopic);
    QVERIFY(subscriber.waitUntilSubscribed());
    MqttGateway gateway(broker.url());
    QVERIFY(gateway.isStarted());
    QVERIFY(subscriber.waitFor(topic("status"), "online"));

    QVERIFY(publishMqtt(broker, topic("command"), "LED=1"));
    QCOMPARE(gateway.board().receive(5), QByteArray("LED=1"));
    // Neither a command for the PC nor one too large for the board; the marker after them shows they are
    // done.
    QVERIFY(publishMqtt(broker, topic("command"), "cmd:play /tmp/x.wav"));
    QVERIFY(publishMqtt(broker, topic("command"), " cmd:" + QByteArray(10, 'y')));
    QVERIFY(publishMqtt(broker, topic("command"), QByteArray(64 * 1024 + 1, 'z')));
    QVERIFY(publishMqtt(broker, topic("command"), QByteArray(64 * 1024, 'k')));
    QVERIFY(publishMqtt(broker, topic("command"), "MARK"));
    QCOMPARE(gateway.board().receiveThrough("MARK"), QByteArray(64 * 1024, 'k') + "MARK");
}

void tst_Mqtt::linesWaitWhileTheBrokerIsAway() {
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // Its session stays on the broker across the restart, so nothing published meanwhile passes it by.
    MqttSubscriber subscriber(broker, kTopic, "restart-watcher");
    QVERIFY(subscriber.waitUntilSubscribed());
    MqttGateway gateway(broker.url());
    QVERIFY(gateway.isStarted());

    const QList<QByteArray> before = numberedLines("before ", 50);
    QVERIFY(gateway.board().send(boardBytesOf(before)));
    QVERIFY(subscriber.waitFor(topic("line"), "before 50"));
    QVERIFY(broker.stop());
    const QList<QByteArray> meanwhile = numberedLines("meanwhile ", 500);
    QVERIFY(gateway.board().send(boardBytesOf(meanwhile)));
    QVERIFY(broker.start());
    QVERIFY(subscriber.waitFor(topic("line"), "meanwhile 500"));
    const QList<QByteArray> after = numberedLines("after ", 50);
    QVERIFY(gateway.board().send(boardBytesOf(after)));
    QVERIFY(subscriber.waitFor(topic("line"), "after 50"));

    const QList<QByteArray> payloads = subscriber.payloadsOf(topic("line"));
    QCOMPARE(firstDeliveries(payloads), before + meanwhile + after);
    QVERIFY(std::all_of(payloads.begin(), payloads.end(),
                        [&payloads](const QByteArray &line) { return payloads.count(line) <= 2; }));
}

void tst_Mqtt::presenceIsRetainedAndTheLastWillSaysOffline() {
    MosquittoBroker broker;
    QVERIFY(broker.start());
    {
        MqttGateway gateway(broker.url());
        QVERIFY(gateway.isStarted());
        MqttSubscriber present(broker, kTopic);
        QVERIFY(present.waitFor(topic("status"), "online"));
        QVERIFY(present.waitFor(topic("port"), "open"));
        QVERIFY(present.messages().contains(MqttMessage{topic("status"), "online", true}));
        QVERIFY(present.messages().contains(MqttMessage{topic("port"), "open", true}));
        // Gone without a word: the broker speaks for it.
        ::kill(pid_t(gateway.program().process().processId()), SIGKILL);
        QVERIFY(present.waitFor(topic("status"), "offline"));
    }
    MqttSubscriber later(broker, kTopic);
    QVERIFY(later.waitFor(topic("status"), "offline"));
    QVERIFY(later.messages().contains(MqttMessage{topic("status"), "offline", true}));
}

QTEST_GUILESS_MAIN(tst_Mqtt)
#include "tst_mqtt.moc"
