/*
 * Drives the window and its web server together over real loopback connections. init gives each
 * case a fresh harness, startWindow writes the settings and then starts the window, and
 * connectWindow clicks Connect, which is what opens the port. Requests go in through
 * RawHttpClient, and the outcome is read from the reply, the window's log, the collected errors
 * and, where a board is plugged in, the bytes it receives. The settings must be written before the
 * start and anything meant to affect the server's start must be done before Connect.
 */
#include "core/borvanegate.h"
#include "device/seriallink.h"
#include "tests/support/openrecorder.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/windowharness.h"
#include "web/server/commandwebserver.h"

#include <QDir>
#include <QEvent>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs an action once, just before the first queued call reaches the object it watches.
class BeforeFirstQueuedCall final : public QObject {
public:
    explicit BeforeFirstQueuedCall(std::function<void()> action)
        : m_action(std::move(action)) {}

    bool eventFilter(QObject * /*watched*/, QEvent *event) override {
        // Qt delivers a queued call to an object as a MetaCall event. The action is taken out of
        // the member before it runs, so events handled while it runs can't start it a second time.
        if (event->type() == QEvent::MetaCall && m_action)
            std::exchange(m_action, nullptr)();
        // False lets the call go on to the object, so the action comes before it and does not
        // replace it.
        return false;
    }

private:
    std::function<void()> m_action;
};

} // namespace

// The web server as the window runs it: Connect starts it, Stop and the end of
// the program stop it, its commands are the window's and its refusals are logged.
class TestWebServerWindow final : public QObject {
    Q_OBJECT

private:
    // A window whose settings switch the web server on, on a free port, without a serial port.
    TfrmMain &startWindow(const QByteArray &portText = {}) {
        m_port = freeTcpPort();
        // A text of the caller's own goes into the settings as it is, even if it is no number.
        // m_port then still holds the free port, which the window does not use.
        const QByteArray port = portText.isEmpty() ? QByteArray::number(m_port) : portText;
        writeFileBytes(m_harness->settingsPath(),
                       "[User]\nPort=-1\nRunWebserver=1\nWebServerPort=" + port + "\n");
        return m_harness->start();
    }

    void connectWindow() { m_harness->button("btnConnect")->click(); }

    // Compares only the beginning, so a caller can leave out the part of a line that varies.
    bool logHasLineStartingWith(const QByteArray &start) const {
        const QList<QByteArray> texts = m_harness->logTexts();
        return std::any_of(texts.begin(), texts.end(),
                           [&start](const QByteArray &text) { return text.startsWith(start); });
    }

    std::unique_ptr<WindowHarness> m_harness;
    quint16 m_port = 0;

private Q_SLOTS:
    // Runs before each test function and before each data row. The new harness is made before the
    // assignment destroys the old one, so for a moment both exist.
    void init() { m_harness = std::make_unique<WindowHarness>(); }

    void connectStartsTheServerAndStopEndsIt() {
        TfrmMain &window = startWindow();
        connectWindow();
        QVERIFY(window.webServer().isActive());
        QCOMPARE(m_harness->logTexts(), QList<QByteArray>{" Running without connection to COM port"});
        QVERIFY(
            RawHttpClient::exchange(m_port, "GET /?x HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK\r\n"));
        // Looked up without waiting, so the command must be in the log by the time the client has
        // its reply.
        QVERIFY(logHasLineStartingWith(" > x"));

        // The switch takes effect at the next Connect only.
        m_harness->check("chkWebServer")->click();
        // The click has switched the setting off, but the running server stays.
        QVERIFY(window.webServer().isActive());
        m_harness->button("btnStop")->click();
        QVERIFY(!window.webServer().isActive());
        QVERIFY(!RawHttpClient(m_port).isConnected());
        // This click switches the setting on again, and that alone must not start a server.
        m_harness->check("chkWebServer")->click();
        QVERIFY(!window.webServer().isActive());
        QCOMPARE(m_harness->errors, QStringList());
    }

    void portHeldByAnotherProgramEndsConnect() {
        startWindow();
        QTcpServer other;
        // The port is taken between the window's start and Connect. That works because the window
        // does not open it before Connect.
        QVERIFY(other.listen(QHostAddress::LocalHost, m_port));
        connectWindow();
        QCOMPARE(m_harness->errors,
                 QStringList{u"Could not bind socket. Address and port are already in use."_s});
        QVERIFY(!m_harness->window().webServer().isActive());
        QCOMPARE(m_harness->logTexts(),
                 QList<QByteArray>{" not connected"}); // Connect ended before clearing it
        // Stop after a failed Connect has to bring Connect back and must not report a second
        // error.
        m_harness->button("btnStop")->click();
        QVERIFY(m_harness->button("btnConnect")->isEnabled());
        QCOMPARE(m_harness->errors.size(), 1);
        other.close();
        // With the other listener gone, a connection would succeed only if the window had kept a
        // socket of its own on the port.
        QVERIFY(!RawHttpClient(m_port).isConnected());
    }

    void portBoxThatIsNoNumberEndsConnect_data() {
        QTest::addColumn<bool>("switchOn");
        QTest::newRow("server switched on") << true;
        QTest::newRow("server switched off") << false;
    }

    void portBoxThatIsNoNumberEndsConnect() {
        QFETCH(bool, switchOn);
        startWindow("80a");
        // Both rows expect the same error, so Connect has to check the port box before it looks at
        // whether the server is wanted.
        if (!switchOn)
            m_harness->check("chkWebServer")->click();
        connectWindow();
        QCOMPARE(m_harness->errors, QStringList{u"'80a' is not a valid integer value."_s});
        QVERIFY(!m_harness->window().webServer().isActive());
        QCOMPARE(m_harness->logTexts(), QList<QByteArray>{" not connected"});
    }

    void boardGetsTheRawBytesWhileThePageEscapesThem() {
        DeviceFolder devices;
        PseudoTerminal board;
        QVERIFY(devices.plug(board));
        TfrmMain &window = startWindow();
        m_harness->cboPort()->setCurrentIndex(1);
        connectWindow();
        QVERIFY(window.serialLink().isOpen());
        // The query holds two parameters, and the first decodes to a letter b in angle brackets.
        const QByteArray reply = RawHttpClient::exchange(m_port, "GET /?%3Cb%3E&LED=1 HTTP/1.1\r\n\r\n");
        QVERIFY2(reply.endsWith("<br />Params: &lt;b&gt;\r\nLED=1\r\n</body></html>"), reply.constData());
        // Eight bytes: three for the decoded tag and five for LED=1, with nothing between them and
        // no escaping. The page shows the same two with entities and a line break after each.
        QCOMPARE(board.receive(8), QByteArray("<b>LED=1"));
        QCOMPARE(m_harness->errors, QStringList());
    }

    // A board line that asks the dispatcher to send a PC command back to the gateway.
    void forwardedPcCommandIsRefused() {
        DeviceFolder devices;
        PseudoTerminal board;
        QVERIFY(devices.plug(board));
        QVERIFY(QDir().mkpath(m_harness->filePath(u"bin"_s)));
        // The opener is in place before the window starts, so a command that did run would leave
        // its mark in the record.
        OpenRecorder opened(m_harness->filePath(u"bin"_s));
        startWindow();
        m_harness->cboPort()->setCurrentIndex(1);
        connectWindow();
        QVERIFY(board.send("GET http://127.0.0.1:" + QByteArray::number(m_port) + "/?cmd:run:x HTTP/1.0\r"));
        QTRY_VERIFY_WITH_TIMEOUT(logHasLineStartingWith(" Web server: PC command refused from 127.0.0.1: "),
                                 kWaitMs);
        // These checks count only after the refusal has been logged, since before that the request
        // might still be on its way.
        QVERIFY(!logHasLineStartingWith(" > cmd:run:x"));
        QCOMPARE(opened.record(), QByteArray());
        QCOMPARE(m_harness->errors, QStringList());
    }

    void firstRefusalOfEachBoundIsOneLogLine() {
        TfrmMain &window = startWindow();
        WebServerLimits limits;
        // Short for the slow client, and still long enough for the large requests on a busy machine.
        limits.requestTime = std::chrono::seconds(2);
        // Set before Connect, so the server starts with the short time.
        window.webServer().setLimits(limits);
        connectWindow();
        // Both limits are met twice, but the list at the end holds one line for each. The second
        // pass is what proves that repeats stay quiet.
        for (int i = 0; i < 2; ++i) {
            RawHttpClient slow(m_port);
            // The request never gets its closing blank line, so the server has to end the
            // connection itself after two seconds.
            slow.send("GET /?x");
            QVERIFY(slow.waitForClose());
            // 70000 bytes in one header are more than the 65536 of 64 KiB, so the refusal comes
            // from the size and not from the time.
            const QByteArray refused = RawHttpClient::exchange(
                m_port, "GET / HTTP/1.1\r\nX: " + QByteArray(70000, 'a') + "\r\n\r\n");
            QVERIFY(refused.startsWith("HTTP/1.1 431 "));
        }
        // A later request comes after every refusal's line.
        QVERIFY(
            RawHttpClient::exchange(m_port, "GET /?marker HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 200 OK"));
        QTRY_VERIFY_WITH_TIMEOUT(logHasLineStartingWith(" > marker"), kWaitMs);
        QCOMPARE(
            m_harness->logTexts(),
            (QList<QByteArray>{" Running without connection to COM port",
                               " Web server: request not complete in time, connection from 127.0.0.1 closed",
                               " Web server: request refused from 127.0.0.1 with 431: The request line and "
                               "headers may hold at most 64 KiB.",
                               " > marker"}));
    }

    // Stop comes while a request's commands wait for the main thread: they run all the same.
    void commandsHandedOverBeforeStopStillRun() {
        TfrmMain &window = startWindow();
        connectWindow();
        BeforeFirstQueuedCall stopFirst([this] { m_harness->button("btnStop")->click(); });
        // Installed after Connect, so the calls made while connecting are not mistaken for the
        // request's.
        window.webServer().installEventFilter(&stopFirst);
        RawHttpClient client(m_port);
        client.send("GET /?first&second HTTP/1.1\r\n\r\n");
        QVERIFY(client.waitForClose());
        // Stop cuts the connection before any reply, so the client sees it close without a single
        // byte.
        QCOMPARE(client.received(), QByteArray());
        QVERIFY(!window.webServer().isActive());
        // Both commands run, in the order of the query, although the server that received them is
        // already down.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_harness->logTexts(),
            (QList<QByteArray>{" Running without connection to COM port", " > first", " > second"}), kWaitMs);
        QCOMPARE(m_harness->errors, QStringList());
    }

    void programEndStopsTheServer() {
        startWindow();
        connectWindow();
        // This client sends nothing, so the server has no reply after which it would close. What
        // ends the connection is the closing of the window.
        RawHttpClient idle(m_port);
        QVERIFY(idle.isConnected());
        m_harness->closeWindow();
        QVERIFY(idle.waitForClose());
        QVERIFY(!RawHttpClient(m_port).isConnected());
    }
};

QTEST_MAIN(TestWebServerWindow)
#include "tst_webserverwindow.moc"
