#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/timestampmask.h"
#include "tests/support/virtualdisplay.h"

#include <QProcess>
#include <QTest>

#include <optional>

namespace {

// The whole gateway as a user sets it up: a board on the first port, data log on,
// requests to a web server of the test's, its own web server on, all connected at start.
class RunningGateway final {
public:
    RunningGateway() { m_web.setDefaultReply({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}); }

    // The settings the program starts with; their Base URL names the test's web server.
    QByteArray settings() const {
        return "[User]\r\nPort=0\r\nAutoStart=1\r\nLogFile=1\r\nRunWebserver=1\r\nWebServerPort=" +
               QByteArray::number(m_serverPort) +
               "\r\nBaseURL=http://127.0.0.1:" + QByteArray::number(m_web.port()) + "/\r\n" + m_moreSettings;
    }
    // Before the start: more lines for the settings file.
    void addSettings(const QByteArray &lines) { m_moreSettings += lines; }
    // Before the start: the program's standard error is kept for the test, not shown with the test's.
    void keepStandardError() { m_channels = QProcess::ForwardedOutputChannel; }

    // Starts the program and waits until the automatic connect has opened the board and the server.
    bool start(const std::optional<QProcessEnvironment> &display = std::nullopt,
               const QStringList &arguments = {}) {
        return plugBoard() && startConnecting(display, arguments) && waitForBoard();
    }

    // Starts the program and waits until the automatic connect has started the server: the
    // connect has then tried the board too.
    bool startConnecting(const std::optional<QProcessEnvironment> &display = std::nullopt,
                         const QStringList &arguments = {}) {
        if (!m_program.isValid())
            return false;
        writeFileBytes(m_program.settingsPath(), settings());
        return launch(display, arguments);
    }

    // Ends the program as a logout would and starts it again on the settings it left.
    bool restart() {
        m_program.process().terminate();
        return m_program.process().waitForFinished(kWaitMs) && launch();
    }

    bool plugBoard() { return m_devices.plug(m_board); }
    bool holdsBoard() const { return holds(m_board); }
    bool holds(const PseudoTerminal &board) const { return m_program.holdsOpen(board.slavePath()); }
    bool waitForBoard() const { return waitToHold(m_board); }
    bool waitToHold(const PseudoTerminal &board) const {
        return QTest::qWaitFor([&] { return holds(board); }, kWaitMs);
    }
    // A board command through the web server, answered once it ran.
    bool sendCommand(const QByteArray &command) const {
        return RawHttpClient::exchange(m_serverPort,
                                       "GET /?" + command + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            .startsWith("HTTP/1.1 200 OK\r\n");
    }

    DeviceFolder &devices() { return m_devices; }
    PseudoTerminal &board() { return m_board; }
    ScriptedHttpServer &web() { return m_web; }
    ProgramCopy &program() { return m_program; }
    quint16 serverPort() const { return m_serverPort; }

private:
    bool launch(const std::optional<QProcessEnvironment> &display = std::nullopt,
                const QStringList &arguments = {}) {
        QProcessEnvironment environment = display.value_or(QProcessEnvironment::systemEnvironment());
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // timestamps the mask knows
        m_program.process().setProcessEnvironment(environment);
        m_program.process().setProcessChannelMode(m_channels);
        return m_program.start(arguments) &&
               QTest::qWaitFor([this] { return RawHttpClient(m_serverPort).isConnected(); }, kWaitMs);
    }

    DeviceFolder m_devices;
    PseudoTerminal m_board;
    ScriptedHttpServer m_web;
    quint16 m_serverPort = freeTcpPort();
    ProgramCopy m_program;
    QByteArray m_moreSettings;
    QProcess::ProcessChannelMode m_channels = QProcess::ForwardedChannels;
};

const QString kUno = QStringLiteral("usb-Arduino_Uno_R3_8573-if00");
const QString kNano = QStringLiteral("usb-FTDI_FT232R_USB_UART_A50285BI-if00");

} // namespace

// The real program with every part at work together, started as a user starts it.
class TestEndToEnd final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void boardLinesReachTheWebServerAndTheDataLog();
    void httpsBoardLineReachesATlsServer();
    void webRequestReachesTheBoardAndIsAnswered();
    void boardPluggedInAfterTheStartIsOpenedAndUsed();
    void boardRenumberedWhileConnectedIsFollowed();
    void boardsSwappedBetweenStartsAreFoundAgain();
    void absentRememberedBoardLeavesTheOtherBoardAlone();
    void connectKeepsTheSettingsFile();
    void secondStartHandsItsArgumentsToTheBoard();
    void exitButtonEndsTheProgramWithCodeZero_data();
    void exitButtonEndsTheProgramWithCodeZero();
};

void TestEndToEnd::initTestCase() {
    useCTimeFormat();
}

void TestEndToEnd::boardLinesReachTheWebServerAndTheDataLog() {
    RunningGateway gateway;
    QVERIFY(gateway.start());
    QVERIFY(gateway.board().send("T=21.5\rGET /objects/?script=temp&t=21.5 HTTP/1.0\r"));
    QTRY_COMPARE_WITH_TIMEOUT(gateway.web().requests().size(), 1, kWaitMs);
    QCOMPARE(gateway.web().requests().first().bytes,
             QByteArray("GET /objects/?script=temp&t=21.5 HTTP/1.1\r\n"
                        "Host: 127.0.0.1\r\n"
                        "Accept: text/html, */*\r\n"
                        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                        "\r\n"));
    QCOMPARE(maskedTimestamps(readFileBytes(gateway.program().filePath(QStringLiteral("borvane_gw.log")))),
             QByteArray("//----------------------------------------------------------------------------//\r\n"
                        "This Logfile was created on @TS@\r\n"
                        "//----------------------------------------------------------------------------//\r\n"
                        "\r\n"
                        "@TS@: T=21.5\r\r\n"
                        "@TS@: GET /objects/?script=temp&t=21.5 HTTP/1.0\r\r\n"));
}

void TestEndToEnd::httpsBoardLineReachesATlsServer() {
    ScriptedHttpServer tlsServer(testServerConfiguration(QStringLiteral("server")));
    tlsServer.setDefaultReply({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    trustTestAuthority(); // the program inherits it
    RunningGateway gateway;
    QVERIFY(gateway.start());
    QVERIFY(gateway.board().send("GET https://localhost:" + QByteArray::number(tlsServer.port()) +
                                 "/update?key=SECRET&t=21.5 HTTP/1.0\r"));
    QTRY_COMPARE_WITH_TIMEOUT(tlsServer.requests().size(), 1, kWaitMs);
    QCOMPARE(tlsServer.requests().first().bytes,
             QByteArray("GET /update?key=SECRET&t=21.5 HTTP/1.1\r\n"
                        "Host: localhost\r\n"
                        "Accept: text/html, */*\r\n"
                        "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                        "\r\n"));
}

void TestEndToEnd::webRequestReachesTheBoardAndIsAnswered() {
    RunningGateway gateway;
    QVERIFY(gateway.start());
    const QByteArray reply = RawHttpClient::exchange(
        gateway.serverPort(), "GET /?LED=1&text=hello%20board HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QCOMPARE(gateway.board().receive(21), QByteArray("LED=1text=hello board"));
    QCOMPARE(reply, QByteArray("HTTP/1.1 200 OK\r\nServer: BorvaneGW\r\nContent-Type: text/html\r\n"
                               "Content-Length: 144\r\n\r\n"
                               "<html><head><title>BorvaneGW Response</title></head><body>Command: GET<br />"
                               "Host: 127.0.0.1<br />Params: LED=1\r\ntext=hello board\r\n</body></html>"));
}

// The unit started before the board's USB device was there.
void TestEndToEnd::boardPluggedInAfterTheStartIsOpenedAndUsed() {
    RunningGateway gateway;
    QVERIFY(gateway.startConnecting());
    QVERIFY(!gateway.holdsBoard());
    QVERIFY(gateway.plugBoard());
    QVERIFY(gateway.waitForBoard());
    QVERIFY(gateway.board().send("GET /late?t=1 HTTP/1.0\r"));
    QTRY_COMPARE_WITH_TIMEOUT(gateway.web().requests().size(), 1, kWaitMs);
    QVERIFY(gateway.web().requests().first().bytes.startsWith("GET /late?t=1 HTTP/1.1\r\n"));
    const QByteArray reply =
        RawHttpClient::exchange(gateway.serverPort(), "GET /?LED=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(reply.startsWith("HTTP/1.1 200 OK\r\n"));
    QCOMPARE(gateway.board().receive(5), QByteArray("LED=1"));
}

// The board resets while its device is open and comes back as ttyACM1.
void TestEndToEnd::boardRenumberedWhileConnectedIsFollowed() {
    RunningGateway gateway;
    gateway.keepStandardError();
    QVERIFY(gateway.devices().linkStableName(kUno));
    QVERIFY(gateway.start());
    const QByteArray remembered = "\r\nPortId=" + QFile::encodeName(gateway.devices().stableNamePath(kUno));
    QVERIFY(readFileBytes(gateway.program().settingsPath()).contains(remembered + "\r\n"));

    gateway.board().close();
    PseudoTerminal renumbered;
    QVERIFY(gateway.devices().plug(renumbered, QStringLiteral("ttyACM1")));
    QVERIFY(gateway.devices().linkStableName(kUno, QStringLiteral("ttyACM1")));
    gateway.devices().unplug();
    QVERIFY(gateway.waitToHold(renumbered));
    QVERIFY(renumbered.send("GET /renumbered HTTP/1.0\r"));
    QTRY_COMPARE_WITH_TIMEOUT(gateway.web().requests().size(), 1, kWaitMs);
    // Offscreen the log reaches standard error: the move is said once by the time the board's line is.
    ProgramCopy &program = gateway.program();
    QTRY_VERIFY_WITH_TIMEOUT(!program.standardErrorLinesWith(" GET /renumbered HTTP/1.0").isEmpty(), kWaitMs);
    const QByteArray moved = ' ' + kUno.toUtf8() + " is now " +
                             QFile::encodeName(gateway.devices().devicePath(QStringLiteral("ttyACM1")));
    QVERIFY2(program.standardErrorLinesWith(moved).size() == 1, program.standardError().constData());
    QVERIFY(gateway.sendCommand("LED=1"));
    QCOMPARE(renumbered.receive(5), QByteArray("LED=1"));
    // The list's choice moved with it, so the next start chooses it there.
    QVERIFY(readFileBytes(gateway.program().settingsPath()).contains("\r\nPort=1\r\n"));
}

// A replug or a reboot handed the two boards each other's names.
void TestEndToEnd::boardsSwappedBetweenStartsAreFoundAgain() {
    RunningGateway gateway;
    PseudoTerminal other;
    QVERIFY(gateway.devices().plug(other, QStringLiteral("ttyACM1")));
    QVERIFY(gateway.devices().linkStableName(kUno, QStringLiteral("ttyACM0")));
    QVERIFY(gateway.devices().linkStableName(kNano, QStringLiteral("ttyACM1")));
    QVERIFY(gateway.start());
    QVERIFY(!gateway.holds(other));

    QVERIFY(gateway.devices().plug(gateway.board(), QStringLiteral("ttyACM1")));
    QVERIFY(gateway.devices().plug(other, QStringLiteral("ttyACM0")));
    QVERIFY(gateway.devices().linkStableName(kUno, QStringLiteral("ttyACM1")));
    QVERIFY(gateway.devices().linkStableName(kNano, QStringLiteral("ttyACM0")));
    QVERIFY(gateway.restart());
    QVERIFY(gateway.waitForBoard());
    QVERIFY(gateway.sendCommand("LED=1"));
    QCOMPARE(gateway.board().receive(5), QByteArray("LED=1"));
    // The command ran before its answer came: had it gone to the other board, it would be there.
    QCOMPARE(other.receive(1, 0), QByteArray());
    QVERIFY(!gateway.holds(other));
}

// The remembered board is unplugged and another one sits on the entry's device.
void TestEndToEnd::absentRememberedBoardLeavesTheOtherBoardAlone() {
    RunningGateway gateway;
    gateway.addSettings("PortId=" + QFile::encodeName(gateway.devices().stableNamePath(kUno)) + "\r\n");
    PseudoTerminal other;
    QVERIFY(gateway.devices().plug(other));
    QVERIFY(gateway.devices().linkStableName(kNano));
    QVERIFY(gateway.startConnecting());
    QVERIFY(gateway.sendCommand("LED=1"));
    QCOMPARE(other.receive(1, 0), QByteArray());
    QVERIFY(!gateway.holds(other));

    QVERIFY(gateway.devices().plug(gateway.board(), QStringLiteral("ttyACM1")));
    QVERIFY(gateway.devices().linkStableName(kUno, QStringLiteral("ttyACM1")));
    QVERIFY(gateway.waitForBoard());
    QVERIFY(gateway.sendCommand("LED=2"));
    QCOMPARE(gateway.board().receive(5), QByteArray("LED=2"));
    QCOMPARE(other.receive(1, 0), QByteArray());
}

void TestEndToEnd::connectKeepsTheSettingsFile() {
    RunningGateway gateway;
    QVERIFY(gateway.start());
    QCOMPARE(readFileBytes(gateway.program().settingsPath()), gateway.settings() + "Baud=115200\r\n");
}

void TestEndToEnd::secondStartHandsItsArgumentsToTheBoard() {
    RunningGateway gateway;
    QVERIFY(gateway.start());
    QProcess second;
    second.start(gateway.program().programPath(), {QStringLiteral("LED=0"), QStringLiteral("now")});
    QCOMPARE(gateway.board().receive(9), QByteArray("LED=0 now"));
    QVERIFY(second.waitForFinished(kWaitMs));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(gateway.program().process().state(), QProcess::Running);
}

void TestEndToEnd::exitButtonEndsTheProgramWithCodeZero_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no start-up argument") << QStringList();
    // Also an option of Qt's own, which would mirror the window and move Exit.
    QTest::newRow("start-up command -reverse") << QStringList{QStringLiteral("-reverse")};
}

void TestEndToEnd::exitButtonEndsTheProgramWithCodeZero() {
    QFETCH(const QStringList, arguments);
    VirtualDisplay display;
    QVERIFY2(display.isValid(), "Xvfb did not start");
    RunningGateway gateway;
    QVERIFY(gateway.start(display.environment(), arguments));
    const qint64 pid = gateway.program().process().processId();
    const QString title = QStringLiteral("Borvane Gateway");
    QTRY_VERIFY_WITH_TIMEOUT(!display.shownWindow(pid, title).isEmpty(), kWaitMs);
    const QString window = display.shownWindow(pid, title);
    // Exit ends at once, with a forwarded request unanswered and a client of its server idle.
    gateway.web().scriptConnection({});
    QVERIFY(gateway.board().send("GET /held HTTP/1.0\r"));
    QTRY_COMPARE_WITH_TIMEOUT(gateway.web().requests().size(), 1, kWaitMs);
    RawHttpClient idle(gateway.serverPort());
    QVERIFY(idle.isConnected());
    const QSize size = display.windowSize(window);
    QVERIFY(size.isValid());
    // Exit is the last button of the second row, against the window's right margin: this is its
    // middle as the window lays itself out on this display (the window is fixed in size).
    QVERIFY(display.click(window, QPoint(size.width() - 48, 47)));
    QProcess &process = gateway.program().process();
    QVERIFY2(process.waitForFinished(kWaitMs), "the click did not end the program");
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
