#include "core/activitylog.h"
#include "core/borvanegate.h"
#include "mqtt/mqttclient.h"
#include "tests/support/mosquittobroker.h"
#include "tests/support/mqttsubscriber.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/timestampmask.h"
#include "tests/support/windowharness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>

using Lines = QList<QByteArray>;

namespace {

constexpr char kTopic[] = "test/window";

QByteArray topic(const char *leaf) {
    return QByteArray(kTopic) + '/' + leaf;
}

// The window with a board on a pseudo-terminal and the given [Mqtt] section;
// every activity log line is kept, also those a Connect clears from the log.
class MqttWindow final {
public:
    explicit MqttWindow(const QByteArray &mqttSection) {
        devices.plug(board);
        // A Topic in the section comes first and is the one read.
        writeFileBytes(harness.settingsPath(), "[User]\r\nPort=0\r\n[Mqtt]\r\n" + mqttSection +
                                                   "Topic=" + QByteArray(kTopic) + "\r\n");
    }

    TfrmMain &connect() {
        TfrmMain &window = harness.start();
        const ActivityLog &log = window.activityLog();
        QObject::connect(&log, &ActivityLog::lineWritten, &log, [this, &log] {
            logged.append(WindowHarness::withoutTimestamp(log.lastLine()).mid(1));
        });
        harness.button("btnConnect")->click();
        return window;
    }

    Lines mqttLines() const {
        Lines lines;
        std::copy_if(logged.begin(), logged.end(), std::back_inserter(lines),
                     [](const QByteArray &line) { return line.startsWith("MQTT:"); });
        return lines;
    }
    bool waitForLog(const QByteArray &line) const {
        return QTest::qWaitFor([&] { return logged.contains(line); }, kWaitMs);
    }

    DeviceFolder devices;
    PseudoTerminal board;
    Lines logged; // outlives the window, which logs as it goes
    WindowHarness harness;
};

QByteArray brokerSetting(const MosquittoBroker &broker) {
    return "Broker=" + broker.url() + "\r\n";
}

QByteArray numberedLines(int from, int to) {
    QByteArray bytes;
    for (int i = from; i <= to; ++i)
        bytes += "line " + QByteArray::number(i) + '\r';
    return bytes;
}

} // namespace

// The program's MQTT side seen from its window: what it logs, what it refuses, how it ends.
class tst_MqttWindow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void unusableSettingsAreOneLogLine_data();
    void unusableSettingsAreOneLogLine();
    void unverifiedBrokerIsSentNothing_data();
    void unverifiedBrokerIsSentNothing();
    void windowGoesOnWhileTheTlsContextIsMade();
    void silentBrokerStallsNothing_data();
    void silentBrokerStallsNothing();
    void refusedCommandsAreLoggedAndNeverRun();
    void stopAndExitSendWhatWaitsAndSayOffline();
    void fullQueueDropsTheOldestAndCountsThem();
    void readablePasswordIsWarnedOfAndNeverShown_data();
    void readablePasswordIsWarnedOfAndNeverShown();
};

void tst_MqttWindow::initTestCase() {
    useCTimeFormat();
    trustTestAuthority();
}

void tst_MqttWindow::unusableSettingsAreOneLogLine_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("logLine");
    const QByteArray unknownScheme = "unknown scheme, mqtt:// or mqtts:// expected";
    const QByteArray badPort = "bad port, a number from 1 to 65535 expected";
    QTest::newRow("ftp scheme") << QByteArray("Broker=ftp://127.0.0.1\r\n")
                                << "MQTT: the Broker setting \"ftp://127.0.0.1\" is not used: " +
                                       unknownScheme;
    QTest::newRow("no scheme") << QByteArray("Broker=127.0.0.1:1883\r\n")
                               << "MQTT: the Broker setting \"127.0.0.1:1883\" is not used: " + unknownScheme;
    QTest::newRow("port 0") << QByteArray("Broker=mqtt://127.0.0.1:0\r\n")
                            << "MQTT: the Broker setting \"mqtt://127.0.0.1:0\" is not used: " + badPort;
    QTest::newRow("port 65536") << QByteArray("Broker=mqtt://127.0.0.1:65536\r\n")
                                << "MQTT: the Broker setting \"mqtt://127.0.0.1:65536\" is not used: " +
                                       badPort;
    QTest::newRow("port not a number")
        << QByteArray("Broker=mqtts://localhost:88x3\r\n")
        << "MQTT: the Broker setting \"mqtts://localhost:88x3\" is not used: " + badPort;
    QTest::newRow("wildcard in the topic")
        << QByteArray("Broker=mqtt://127.0.0.1\r\nTopic=plant/+/line\r\n")
        << QByteArray(
               "MQTT: the Topic setting \"plant/+/line\" is not used: a topic prefix has no + or # and is "
               "UTF-8 text");
}

void tst_MqttWindow::unusableSettingsAreOneLogLine() {
    QFETCH(const QByteArray, section);
    QFETCH(const QByteArray, logLine);
    MqttWindow gateway(section);
    gateway.connect();
    // The rest of the program runs: the board's line comes after the complaint.
    QVERIFY(gateway.board.send("still here\r"));
    QVERIFY(gateway.waitForLog("still here"));
    QCOMPARE(gateway.mqttLines(), Lines{logLine});
    QVERIFY(!gateway.harness.window().mqttClient().isStarted());
    QVERIFY(gateway.harness.errors.isEmpty());
}

void tst_MqttWindow::unverifiedBrokerIsSentNothing_data() {
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<QByteArray>("refusal");
    QTest::newRow("certificate for another name")
        << QStringLiteral("other-name") << QByteArray("TLS: the certificate is not issued for localhost");
    QTest::newRow("authority nobody trusts")
        << QStringLiteral("untrusted")
        << QByteArray("TLS: untrusted issuer Borvane Gateway test untrusted-ca (not among the system's "
                      "authorities or SSL_CERT_FILE's)");
    QTest::newRow("expired") << QStringLiteral("expired")
                             << QByteArray("TLS: the certificate of Borvane Gateway test expired expired on "
                                           "2000-12-31");
    QTest::newRow("not yet valid")
        << QStringLiteral("not-yet-valid")
        << QByteArray(
               "TLS: the certificate of Borvane Gateway test not-yet-valid is not valid before 2100-01-01");
    QTest::newRow("weak key") << QStringLiteral("weak-key")
                              << QByteArray("TLS: weak key (1024 bits) in the certificate of Borvane Gateway "
                                            "test weak-key; 2048 bits or more are needed");
    QTest::newRow("weak signature") << QStringLiteral("weak-signature")
                                    << QByteArray(
                                           "TLS: weak signature (SHA-1 or older) on the certificate of "
                                           "Borvane Gateway test weak-signature");
}

void tst_MqttWindow::unverifiedBrokerIsSentNothing() {
    QFETCH(const QString, certificate);
    QFETCH(const QByteArray, refusal);
    MosquittoBroker broker(certificate);
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker, kTopic);
    QVERIFY(subscriber.waitUntilSubscribed());
    MqttWindow gateway(brokerSetting(broker));
    gateway.connect();
    QVERIFY(gateway.board.send("not for strangers\r"));
    QVERIFY(gateway.waitForLog("MQTT: connection lost (" + refusal + "), retrying"));
    QVERIFY(publishMqtt(broker, topic("marker"), "after the refusal"));
    QVERIFY(subscriber.waitFor(topic("marker"), "after the refusal"));
    QCOMPARE(subscriber.payloadsOf(topic("line")), Lines{});
    QCOMPARE(subscriber.payloadsOf(topic("status")), Lines{});
}

// Thousands of authorities take long to fill a TLS context with: the window's timers
// keep their time while that happens, and the broker is then verified against them.
void tst_MqttWindow::windowGoesOnWhileTheTlsContextIsMade() {
    MosquittoBroker broker(QStringLiteral("server"));
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker, kTopic);
    QVERIFY(subscriber.waitUntilSubscribed());
    MqttWindow gateway(brokerSetting(broker));
    // The broker's authority only in the bundle, after the others.
    const QString bundle = gateway.harness.filePath(QStringLiteral("bundle.pem"));
    writeFileBytes(bundle, distinctCopiesOf(testCertificatePath(QStringLiteral("untrusted-ca")), 4999) +
                               readFileBytes(testCertificatePath(QStringLiteral("trusted-ca"))));
    qputenv("SSL_CERT_FILE", QFile::encodeName(bundle));
    const auto restoreTrust = qScopeGuard(&trustTestAuthority);

    QTimer ticker;
    ticker.setInterval(std::chrono::milliseconds(5));
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QObject::connect(&ticker, &QTimer::timeout, &ticker,
                     [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
    QElapsedTimer untilConnected;
    gateway.connect();
    untilConnected.start();
    sinceTick.start();
    ticker.start();
    const QByteArray connected = "MQTT: connected to " + broker.url();
    QVERIFY2(gateway.waitForLog(connected), gateway.mqttLines().join('\n').constData());
    ticker.stop();
    qInfo("connected after %lld ms, the longest gap of a 5 ms timer meanwhile %lld ms",
          untilConnected.elapsed(), longestGapMs);
    QCOMPARE_LE(longestGapMs, 200);
    QVERIFY(gateway.board.send("verified\r"));
    QVERIFY(subscriber.waitFor(topic("line"), "verified"));

    // The next Connect takes the same context.
    gateway.harness.button("btnStop")->click();
    gateway.harness.button("btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(gateway.logged.count(connected), 2, kWaitMs);
    QVERIFY(gateway.board.send("again\r"));
    QVERIFY(subscriber.waitFor(topic("line"), "again"));
}

void tst_MqttWindow::silentBrokerStallsNothing_data() {
    QTest::addColumn<QByteArray>("scheme");
    QTest::newRow("mqtt") << QByteArray("mqtt");
    QTest::newRow("mqtts, no handshake") << QByteArray("mqtts");
}

void tst_MqttWindow::silentBrokerStallsNothing() {
    QFETCH(const QByteArray, scheme);
    // Accepts, and then neither reads nor answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    MqttWindow gateway("Broker=" + scheme + "://127.0.0.1:" + QByteArray::number(silent.serverPort()) +
                       "\r\n");
    gateway.connect();
    QTRY_VERIFY_WITH_TIMEOUT(silent.hasPendingConnections(), kWaitMs);
    QVERIFY(gateway.board.send("while the broker is silent\r"));
    QVERIFY(gateway.waitForLog("MQTT: connection lost (no answer from the broker within 10 s), retrying"));
    // The line was taken at once, long before the broker's time was up.
    QVERIFY(
        gateway.logged.indexOf("while the broker is silent") <
        gateway.logged.indexOf("MQTT: connection lost (no answer from the broker within 10 s), retrying"));
}

void tst_MqttWindow::refusedCommandsAreLoggedAndNeverRun() {
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // Kept by the broker from before: it would run again at every reconnect.
    QVERIFY(publishMqtt(broker, topic("command"), "STALE", true));
    MqttSubscriber subscriber(broker, kTopic);
    QVERIFY(subscriber.waitUntilSubscribed());
    MqttWindow gateway(brokerSetting(broker));
    gateway.connect();
    QVERIFY(subscriber.waitFor(topic("status"), "online"));
    QVERIFY(publishMqtt(broker, topic("command"), "cmd:open /etc/passwd"));
    QVERIFY(publishMqtt(broker, topic("command"), QByteArray(64 * 1024 + 1, 'z')));
    QVERIFY(publishMqtt(broker, topic("command"), "MARK"));
    QCOMPARE(gateway.board.receiveThrough("MARK"), QByteArray("MARK"));
    QCOMPARE(gateway.mqttLines(),
             (Lines{"MQTT: connected to " + broker.url(),
                    "MQTT: a retained command was not run; commands are sent without the retain flag",
                    "MQTT: a PC command was refused; MQTT carries commands for the board only",
                    "MQTT: a command of 65537 bytes was refused, at most 65536 are taken"}));
    QVERIFY(std::none_of(gateway.logged.begin(), gateway.logged.end(),
                         [](const QByteArray &line) { return line.startsWith("Command:"); }));
}

void tst_MqttWindow::stopAndExitSendWhatWaitsAndSayOffline() {
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker, kTopic);
    QVERIFY(subscriber.waitUntilSubscribed());
    MqttWindow gateway(brokerSetting(broker));
    TfrmMain &window = gateway.connect();
    QVERIFY(subscriber.waitFor(topic("status"), "online"));

    QVERIFY(gateway.board.send(numberedLines(1, 200)));
    QVERIFY(gateway.waitForLog("line 200"));
    gateway.harness.button("btnStop")->click();
    QVERIFY(subscriber.waitFor(topic("line"), "line 200"));
    QVERIFY(subscriber.waitFor(topic("port"), "closed"));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloadsOf(topic("status")), (Lines{"online", "offline"}), kWaitMs);

    gateway.harness.button("btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloadsOf(topic("status")), (Lines{"online", "offline", "online"}),
                              kWaitMs);
    QVERIFY(gateway.board.send("last words\r"));
    QVERIFY(gateway.waitForLog("last words"));
    QVERIFY2(window.mqttClient().isConnected(), gateway.mqttLines().join('\n').constData());
    gateway.harness.button("btnExt")->click();
    QVERIFY(subscriber.waitFor(topic("line"), "last words"));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloadsOf(topic("status")),
                              (Lines{"online", "offline", "online", "offline"}), kWaitMs);
    QCOMPARE(subscriber.payloadsOf(topic("line")).size(), 201);
}

void tst_MqttWindow::fullQueueDropsTheOldestAndCountsThem() {
    MosquittoBroker broker;
    QVERIFY(broker.start());
    // Its session outlives the broker's absence, so it gets what the gateway sends once the broker is back.
    MqttSubscriber subscriber(broker, kTopic, "queue-watcher");
    QVERIFY(subscriber.waitUntilSubscribed());
    QVERIFY(broker.stop());
    MqttWindow gateway(brokerSetting(broker));
    gateway.connect();
    QVERIFY(gateway.board.send(numberedLines(1, 10050)));
    QVERIFY(gateway.waitForLog("line 10050"));
    QVERIFY(broker.start());
    QVERIFY(subscriber.waitFor(topic("line"), "line 10050"));
    Lines expected;
    for (int i = 51; i <= 10050; ++i)
        expected.append("line " + QByteArray::number(i));
    QCOMPARE(subscriber.payloadsOf(topic("line")), expected);
    QVERIFY(gateway.waitForLog(
        "MQTT: 50 board lines were dropped while the broker was away (the queue was full)"));
}

void tst_MqttWindow::readablePasswordIsWarnedOfAndNeverShown_data() {
    QTest::addColumn<QFile::Permissions>("permissions");
    QTest::addColumn<bool>("warned");
    QTest::newRow("readable by all") << (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                         QFile::ReadOther)
                                     << true;
    QTest::newRow("readable by the group")
        << (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup) << true;
    QTest::newRow("the owner's alone") << (QFile::ReadOwner | QFile::WriteOwner) << false;
}

void tst_MqttWindow::readablePasswordIsWarnedOfAndNeverShown() {
    QFETCH(const QFile::Permissions, permissions);
    QFETCH(const bool, warned);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttWindow gateway(brokerSetting(broker) + "Username=maker\r\nPassword=s3cret-pw\r\n");
    QVERIFY(QFile::setPermissions(gateway.harness.settingsPath(), permissions));
    gateway.connect();
    QVERIFY(gateway.waitForLog("MQTT: connected to " + broker.url()));
    // A second Connect warns no more.
    gateway.harness.button("btnStop")->click();
    gateway.harness.button("btnConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(gateway.logged.count("MQTT: connected to " + broker.url()), 2, kWaitMs);
    const QByteArray warning = "MQTT: warning: other users can read " +
                               QFile::encodeName(gateway.harness.settingsPath()) +
                               ", which holds the MQTT password (chmod 600 keeps it yours)";
    QCOMPARE(gateway.logged.count(warning), warned ? 1 : 0);
    QVERIFY(std::none_of(gateway.logged.begin(), gateway.logged.end(),
                         [](const QByteArray &line) { return line.contains("s3cret-pw"); }));
}

QTEST_MAIN(tst_MqttWindow)
#include "tst_mqttwindow.moc"
