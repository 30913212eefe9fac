#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace Qt::Literals::StringLiterals;

// The real program, started as a user would start it.
class TestProgram final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStartInEmptyFolderWritesTheServerPort();
    void boardLineReachesTheWebServer();
    void webServerAnswersAndStaysSmallUnderHugeRequests();
    void logGoesToStandardErrorWhenNobodySeesTheWindowOrWhenAsked_data();
    void logGoesToStandardErrorWhenNobodySeesTheWindowOrWhenAsked();
    void journalHoldsWhatHappensUnattended();
    void journalHoldsBackARepeatingFailure();
    void journalHoldsAnErrorBoxNobodySees();
    void signalEndsTheProgramAsExitDoes_data();
    void signalEndsTheProgramAsExitDoes();
};

namespace {

// A figure of /proc/<pid>/status in KiB, such as "VmHWM", the peak of the resident memory.
qint64 statusKiB(qint64 pid, const QByteArray &name) {
    // A line such as "VmHWM:   12345 kB" yields 12345: the name and colon are cut off, the padding
    // trimmed and the unit dropped.
    const QList<QByteArray> lines = readFileBytes(QStringLiteral("/proc/%1/status").arg(pid)).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    // Also the result when the file cannot be read, for instance because the process has ended.
    return -1;
}

// A request whose PC command the server refuses: it comes from a browser.
const QByteArray kRefusedRequest = "GET /?cmd:run:x HTTP/1.0\r\nUser-Agent: Mozilla/5.0\r\n\r\n";

// The unit's start: offscreen, from a service without a session, so without XDG_RUNTIME_DIR.
void startAsService(ProgramCopy &program) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"XDG_RUNTIME_DIR"_s);
    environment.remove(u"DISPLAY"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    program.process().setProcessEnvironment(environment);
    QVERIFY(program.start());
}

} // namespace

void TestProgram::firstStartInEmptyFolderWritesTheServerPort() {
    ProgramCopy program;
    QVERIFY(program.isValid());
    QVERIFY(program.start());
    // No settings were written beforehand, so these are the defaults, and the file must hold
    // nothing else.
    QTRY_COMPARE_WITH_TIMEOUT(readFileBytes(program.settingsPath()),
                              QByteArray("[User]\nWebServerPort=8080\n"), kWaitMs);
    QCOMPARE(program.process().state(), QProcess::Running);
}

void TestProgram::boardLineReachesTheWebServer() {
    // Locals are destroyed in reverse order, so the program goes away before the terminal and the
    // web server it uses.
    DeviceFolder devices;
    PseudoTerminal board;
    QVERIFY(devices.plug(board));
    ScriptedHttpServer web;
    web.setDefaultReply({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});

    ProgramCopy program;
    QVERIFY(program.isValid());
    // The scripted server's port is known only at run time, so it must exist before the settings
    // are written.
    writeFileBytes(program.settingsPath(), "[User]\nPort=0\nAutoStart=1\nBaseURL=http://127.0.0.1:" +
                                               QByteArray::number(web.port()) + "/\n");

    QVERIFY(program.start());
    // The automatic connect opens the board's port about a second after start.
    QTRY_VERIFY_WITH_TIMEOUT(program.holdsOpen(board.slavePath()), kWaitMs);
    // Sent only once the program holds the port open. A single carriage return ends the line.
    QVERIFY(board.send("GET /objects/?x=1 HTTP/1.0\r"));
    QTRY_COMPARE_WITH_TIMEOUT(web.requests().size(), 1, kWaitMs);
    // The target passes through unchanged, while the version becomes 1.1 and the headers are
    // added. Host carries no port although BaseURL has one.
    QCOMPARE(web.requests().first().bytes, QByteArray("GET /objects/?x=1 HTTP/1.1\r\n"
                                                      "Host: 127.0.0.1\r\n"
                                                      "Accept: text/html, */*\r\n"
                                                      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                                      "\r\n"));
}

void TestProgram::webServerAnswersAndStaysSmallUnderHugeRequests() {
    const quint16 port = freeTcpPort();
    ProgramCopy program;
    QVERIFY(program.isValid());
    writeFileBytes(program.settingsPath(), "[User]\nPort=-1\nAutoStart=1\nRunWebserver=1\nWebServerPort=" +
                                               QByteArray::number(port) + "\n");
    QVERIFY(program.start());
    // Every poll makes a new connection, so early refusals while the program starts do no harm.
    QTRY_VERIFY_WITH_TIMEOUT(RawHttpClient(port).isConnected(), kWaitMs);
    // Host and Params are empty because the request has neither; the 110 bytes are the length of
    // the page.
    QCOMPARE(
        RawHttpClient::exchange(port, "GET / HTTP/1.0\r\n\r\n"),
        QByteArray("HTTP/1.1 200 OK\r\nServer: BorvaneGW\r\nContent-Type: text/html\r\nContent-Length: "
                   "110\r\n\r\n<html><head><title>BorvaneGW Response</title></head><body>Command: GET<br />"
                   "Host: <br />Params: </body></html>"));

    const qint64 pid = program.process().processId();
    // Taken after a first answer, so memory needed to serve any request is already counted. The
    // peak never falls, so later growth shows even if the memory was freed again.
    const qint64 peakBefore = statusKiB(pid, "VmHWM");
    QVERIFY(peakBefore > 0);
    // The header line never ends, so the server has to answer before the request is complete.
    const QByteArray header = RawHttpClient::floodReply(port, "GET / HTTP/1.1\r\nX-Big: ", 'a');
    QVERIFY2(header.startsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n"),
             header.left(100).constData());
    // Announces a body of 10 MiB, which must be refused.
    const QByteArray body =
        RawHttpClient::floodReply(port, "POST / HTTP/1.1\r\nContent-Length: 10485760\r\n\r\n", 'b');
    QVERIFY2(body.startsWith("HTTP/1.1 413 Content Too Large\r\n"), body.left(100).constData());
    const qint64 growth = statusKiB(pid, "VmHWM") - peakBefore;
    qInfo("peak resident memory grew by %lld KiB", growth);
    // The limit of 4 MiB lies well below the announced 10 MiB, so holding the whole body in memory
    // would fail here.
    QVERIFY2(growth < 4 * 1024, qPrintable(QString::number(growth)));
}

void TestProgram::logGoesToStandardErrorWhenNobodySeesTheWindowOrWhenAsked_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("mirrored");
    // Qt's minimal platform needs no display either, but is no offscreen one.
    QTest::newRow("a window") << u"minimal"_s << QStringList() << false;
    QTest::newRow("a window, asked") << u"minimal"_s << QStringList{u"--log-to-stderr"_s} << true;
    QTest::newRow("offscreen") << u"offscreen"_s << QStringList() << true;
}

void TestProgram::logGoesToStandardErrorWhenNobodySeesTheWindowOrWhenAsked() {
    QFETCH(QString, platform);
    QFETCH(QStringList, arguments);
    QFETCH(bool, mirrored);
    ProgramCopy program;
    QVERIFY(program.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, platform);
    program.process().setProcessEnvironment(environment);
    QVERIFY(program.start(arguments));
    // The first start writes the settings file after its first log line.
    QTRY_VERIFY_WITH_TIMEOUT(!readFileBytes(program.settingsPath()).isEmpty(), kWaitMs);
    program.process().kill();
    QVERIFY(program.process().waitForFinished(kWaitMs));
    const QByteArray error = program.process().readAllStandardError();
    QVERIFY2(error.contains(" not connected\n") == mirrored, error.constData());
}

void TestProgram::journalHoldsWhatHappensUnattended() {
    DeviceFolder devices;
    PseudoTerminal board;
    QVERIFY(devices.plug(board));
    const quint16 port = freeTcpPort();
    const quint16 closedPort = freeTcpPort();
    ProgramCopy program;
    QVERIFY(program.isValid());
    writeFileBytes(program.settingsPath(),
                   "[User]\nPort=0\nAutoStart=1\nRunWebserver=1\nWebServerPort=" + QByteArray::number(port) +
                       "\nBaseURL=http://127.0.0.1:" + QByteArray::number(closedPort) + "/\n");
    startAsService(program);
    QTRY_VERIFY_WITH_TIMEOUT(program.holdsOpen(board.slavePath()), kWaitMs);
    const auto saidOnce = [&](const QByteArray &text) {
        return program.standardErrorLinesWith(text).size() == 1;
    };

    QVERIFY(board.send("GET /x HTTP/1.0\r"));
    QTRY_VERIFY_WITH_TIMEOUT(saidOnce("GET /x HTTP/1.0"), kWaitMs);
    const QByteArray failure = " Request failed: Socket Error # 10061 Connection refused. (";
    QTRY_VERIFY_WITH_TIMEOUT(saidOnce(failure), kWaitMs);
    const QByteArray failedLine = program.standardErrorLinesWith(failure).first();
    QVERIFY2(failedLine.endsWith(":" + QByteArray::number(closedPort) + "/x)"), failedLine.constData());
    QVERIFY(RawHttpClient::exchange(port, kRefusedRequest).startsWith("HTTP/1.1 403 "));
    QTRY_VERIFY_WITH_TIMEOUT(saidOnce(" Web server: PC command refused from 127.0.0.1: "), kWaitMs);
    board.close();
    QTRY_VERIFY_WITH_TIMEOUT(
        saidOnce(" Connection to " + devices.devicePath(u"ttyACM0"_s).toUtf8() + " lost"), kWaitMs);
    const QByteArray &error = program.standardError();
    for (const char *noise : {"QObject::", "XDG_RUNTIME_DIR", "QStandardPaths"})
        QVERIFY2(!error.contains(noise), error.constData());
}

// A flood of refused requests is said at most once a second, and the count of those left out adds up.
void TestProgram::journalHoldsBackARepeatingFailure() {
    const quint16 port = freeTcpPort();
    ProgramCopy program;
    QVERIFY(program.isValid());
    writeFileBytes(program.settingsPath(), "[User]\nPort=-1\nAutoStart=1\nRunWebserver=1\nWebServerPort=" +
                                               QByteArray::number(port) + "\n");
    startAsService(program);
    QTRY_VERIFY_WITH_TIMEOUT(RawHttpClient(port).isConnected(), kWaitMs);
    constexpr int kRequests = 60;
    QElapsedTimer flood;
    flood.start();
    for (int i = 0; i < kRequests; ++i)
        QVERIFY(RawHttpClient::exchange(port, kRefusedRequest).startsWith("HTTP/1.1 403 "));

    static const QRegularExpression leftOut(u" \\((\\d+) more like it left out\\)$"_s);
    QList<QByteArray> said;
    const auto allSaid = [&] {
        said = program.standardErrorLinesWith(" Web server: PC command refused from 127.0.0.1: ");
        int count = 0;
        for (const QByteArray &line : std::as_const(said)) {
            const QRegularExpressionMatch match = leftOut.match(QString::fromUtf8(line));
            count += 1 + (match.hasMatch() ? match.captured(1).toInt() : 0);
        }
        return count == kRequests;
    };
    QTRY_VERIFY_WITH_TIMEOUT(allSaid(), kWaitMs);
    const qint64 seconds = flood.elapsed() / 1000;
    qInfo("%lld lines in %lld s", qint64(said.size()), seconds);
    QVERIFY2(said.size() <= seconds + 2, program.standardError().constData());
    QVERIFY2(said.size() >= 2, program.standardError().constData());
}

void TestProgram::journalHoldsAnErrorBoxNobodySees() {
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any));
    ProgramCopy program;
    QVERIFY(program.isValid());
    writeFileBytes(program.settingsPath(), "[User]\nPort=-1\nAutoStart=1\nRunWebserver=1\nWebServerPort=" +
                                               QByteArray::number(holder.serverPort()) + "\n");
    startAsService(program);
    QTRY_VERIFY_WITH_TIMEOUT(program.standardError().contains(" Error: "), kWaitMs);
    QVERIFY2(program.standardErrorLinesWith(" Error: ")
                 .first()
                 .endsWith(" Error: Could not bind socket. Address and port are already in use."),
             program.standardError().constData());
}

void TestProgram::signalEndsTheProgramAsExitDoes_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM (systemctl stop, kill)") << SIGTERM;
    QTest::newRow("SIGINT (Ctrl+C)") << SIGINT;
    QTest::newRow("SIGHUP (the terminal closed)") << SIGHUP;
}

void TestProgram::signalEndsTheProgramAsExitDoes() {
    constexpr int kLines = 100;
    QFETCH(int, signal);
    DeviceFolder devices;
    PseudoTerminal board;
    QVERIFY(devices.plug(board));
    ProgramCopy program;
    QVERIFY(program.isValid());
    writeFileBytes(program.settingsPath(), "[User]\nPort=0\nAutoStart=1\nLogFile=1\n");
    QVERIFY(program.start());
    QTRY_VERIFY_WITH_TIMEOUT(program.holdsOpen(board.slavePath()), kWaitMs);
    const QString instanceSocket = program.instanceSocketPath();
    // Where the serial port's lock goes: the device's path with "_" for "/", in the system's lock folder.
    const QString serialLock =
        u"/run/lock/LCK.."_s + QString(devices.devicePath(u"ttyACM0"_s)).replace(u'/', u'_');
    for (const QString &path : {instanceSocket, instanceSocket + u".lock"_s, serialLock})
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));

    for (int i = 0; i < kLines; ++i)
        QVERIFY(board.send("line " + QByteArray::number(i) + '\r'));
    const QString dataLog = program.filePath(u"borvane_gw.log"_s);
    QTRY_VERIFY_WITH_TIMEOUT(readFileBytes(dataLog).contains("line " + QByteArray::number(kLines - 1) + '\r'),
                             kWaitMs);
    QCOMPARE(::kill(pid_t(program.process().processId()), signal), 0);
    QVERIFY(program.process().waitForFinished(kWaitMs));
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
    const QList<QByteArray> logged = readFileBytes(dataLog).split('\n');
    QCOMPARE(std::count_if(logged.begin(), logged.end(),
                           [](const QByteArray &line) { return line.contains(": line "); }),
             kLines);
    for (const QString &path : {instanceSocket, instanceSocket + u".lock"_s, serialLock})
        QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
