#include "base/commandbacklog.h"
#include "tests/support/blockingclient.h"
#include "tests/support/isolatednetwork.h"
#include "tests/support/procstatus.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/testwait.h"
#include "tests/support/webattack.h"
#include "web/net/ownconnections.h"
#include "web/server/commandwebserver.h"
#include "web/server/httprequestreader.h"
#include "web/server/pccommandguard.h"
#include "web/server/serverendpoints.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Up to and including "Command: " this is 67 characters; the two size checks in
// servesARequest_data() depend on it.
constexpr char kPageStart[] = "<html><head><title>BorvaneGW Response</title></head><body>Command: ";

// Nothing is escaped or terminated here: callers pass the host and the parameters already escaped,
// with a CR LF after each parameter.
QByteArray page(const QByteArray &method, const QByteArray &host, const QByteArray &parameterLines) {
    return kPageStart + method + "<br />Host: " + host + "<br />Params: " + parameterLines + "</body></html>";
}

// The length is a parameter of its own because the reply to HEAD announces the size of a body that
// is not sent.
QByteArray header(const QByteArray &statusLine, qsizetype length) {
    return "HTTP/1.1 " + statusLine + "\r\nServer: BorvaneGW\r\nContent-Type: text/html\r\nContent-Length: " +
           QByteArray::number(length) + "\r\n\r\n";
}

QByteArray okReply(const QByteArray &body) {
    return header("200 OK", body.size()) + body;
}

constexpr qint64 kMiB = 1024 * 1024;
// Whatever clients do, the process holds at most this much, and this much once they stopped.
constexpr qint64 kResidentBound = 250 * 1000 * 1000;
constexpr qint64 kResidentAfterwards = 100 * 1000 * 1000;
constexpr int kAttackTimeout = 60000;  // ms
// Memory need not fall at the moment the connections end, so the check is repeated for up to this
// long.
constexpr int kReleaseTimeout = 60000; // ms for the memory to come back

// A client that reads its reply a little at a time: at most `bytes` every `period`.
class PacedReader final {
public:
    // Connects and sends the whole request with blocking calls; the reading starts with the first
    // tick of the timer and so needs a running event loop.
    PacedReader(quint16 port, const QByteArray &request, int receiveBuffer, qsizetype bytes,
                std::chrono::milliseconds period)
        : m_bytes(bytes) {
        // A blocking socket, so that connect() and send() finish before the constructor returns;
        // take() asks for non-blocking reads call by call.
        m_descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Has to come before connect(), because the window offered in the handshake is derived
        // from this buffer. A small one keeps the kernel from taking much of the reply on the
        // reader's behalf, which would hide its slowness from the server.
        setsockopt(m_descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(port);
        // A connection that fails, or a request sent only in part, counts as ended at once: the
        // timer is not started and waitForEnd() returns without waiting.
        if (::connect(m_descriptor, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0 ||
            send(m_descriptor, request.constData(), request.size(), MSG_NOSIGNAL) != request.size())
            m_ended = true;
        // The lambda holds `this`, which is sound because the timer is a member and ends together
        // with the object.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { take(); });
        if (!m_ended)
            m_timer.start(period);
    }
    // The object owns its descriptor; a copy would close it a second time.
    PacedReader(const PacedReader &) = delete;
    PacedReader &operator=(const PacedReader &) = delete;
    ~PacedReader() { close(m_descriptor); }

    // qWaitFor() runs the event loop, which is what lets the timer tick and take() read.
    bool waitForEnd() {
        return QTest::qWaitFor([this] { return m_ended; }, kAttackTimeout);
    }
    // True once a read has failed for good. It stays false after an orderly end, and also when
    // connecting or sending failed in the constructor.
    bool wasReset() const { return m_reset; }
    const QByteArray &received() const { return m_received; }

private:
    // One read per tick, even if more is waiting: that is what limits the pace to m_bytes per
    // period.
    void take() {
        QByteArray buffer(m_bytes, Qt::Uninitialized);
        const ssize_t got = recv(m_descriptor, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            m_received.append(buffer.constData(), got);
            return;
        }
        // Nothing has arrived yet, or a signal interrupted the call; the next tick tries again.
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Here `got` is either 0, the orderly end of the stream, or negative for an error such as
        // a connection reset.
        m_reset = got < 0;
        m_ended = true;
        m_timer.stop();
    }

    int m_descriptor = -1;
    qsizetype m_bytes;
    QTimer m_timer;
    QByteArray m_received;
    bool m_ended = false;
    bool m_reset = false;
};

// Clients that open a connection, send a byte now and then and never finish their request.
class Tricklers final {
public:
    Tricklers() = default;
    Tricklers(const Tricklers &) = delete;
    Tricklers &operator=(const Tricklers &) = delete;
    // Also closes what an open() that failed halfway has left behind, since each descriptor is
    // stored before it is connected.
    ~Tricklers() {
        for (int descriptor : m_descriptors)
            close(descriptor);
    }

    // A few at a time, so the listening backlog seldom overflows.
    bool open(quint16 port, int count) {
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(port);
        // With a count of 1000 this makes 250 batches, each connected before the next one begins.
        constexpr int kBatch = 4;
        for (int opened = 0; opened < count; opened += kBatch) {
            std::vector<pollfd> batch;
            for (int i = opened; i < std::min(count, opened + kBatch); ++i) {
                // Non-blocking, so the connects of a batch run side by side; poll() below waits
                // for their outcome.
                const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                if (descriptor < 0)
                    return false;
                // Stored before the connect, so the destructor closes it whatever happens next.
                // The result of connect() is not looked at, as a non-blocking one normally reports
                // that it is still in progress.
                m_descriptors.push_back(descriptor);
                ::connect(descriptor, reinterpret_cast<const sockaddr *>(&server), sizeof server);
                batch.push_back({descriptor, POLLOUT, 0});
            }
            for (pollfd &entry : batch) {
                // A socket becomes writable when its handshake is done. No event within kWaitMs
                // means no connection, and POLLERR means it was turned down.
                if (poll(&entry, 1, kWaitMs) != 1 || (entry.revents & POLLERR))
                    return false;
            }
        }
        return true;
    }

    // Stops at the first client that cannot send its byte, for example because its connection is
    // gone.
    bool sendEach(char byte) const {
        for (int descriptor : m_descriptors) {
            if (send(descriptor, &byte, 1, MSG_NOSIGNAL) != 1)
                return false;
        }
        return true;
    }

    // How many the server has closed or answered.
    int endedCount() const {
        int ended = 0;
        for (int descriptor : m_descriptors) {
            pollfd entry{descriptor, POLLIN, 0};
            // With a timeout of 0 this only looks. A client with an unfinished request has nothing
            // to read, so any event means a reply, an end or a reset; poll() reports errors and
            // hang-ups without being asked.
            if (poll(&entry, 1, 0) != 0)
                ++ended;
        }
        return ended;
    }

private:
    std::vector<int> m_descriptors;
};

// A client whose request a bound refuses while it may still be sending: it has its reply and
// keeps sending until the server's linger runs out and the connection is closed; false when that
// does not come in time. The reply, when asked for.
bool lingerRunsOut(quint16 port, QByteArray *replyReceived = nullptr) {
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto closeAtEnd = qScopeGuard([descriptor] { close(descriptor); });
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    // One whose whole request was read with nothing after it closes at once, with no linger.
    const QByteArray request = "GET / HTTP/1.1\r\nX: " + QByteArray(HttpRequestReader::kMaxHeadSize, 'x');
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&server), sizeof server) != 0 ||
        send(descriptor, request.constData(), request.size(), MSG_NOSIGNAL) != request.size())
        return false;
    const QDeadlineTimer deadline(kWaitMs);
    char reply[4096];
    for (ssize_t count = 1; count != 0;) {
        pollfd entry{descriptor, POLLIN, 0};
        if (poll(&entry, 1, int(deadline.remainingTime())) != 1)
            return false;
        count = recv(descriptor, reply, sizeof reply, 0);
        if (count < 0)
            return false;
        if (replyReceived)
            replyReceived->append(reply, count);
    }
    // The server drops each byte while it lingers; the first one after answers with a reset.
    constexpr int kLook = 10; // ms
    while (!deadline.hasExpired()) {
        pollfd entry{descriptor, 0, 0};
        if (send(descriptor, "x", 1, MSG_NOSIGNAL) != 1 || poll(&entry, 1, kLook) == 1)
            return true;
    }
    return false;
}

} // namespace

class TestCommandWebServer final : public QObject {
    Q_OBJECT

private:
    // Runs the server on a free port; commands are recorded (long ones by their size), "fail" fails.
    void startServer(const WebServerLimits &limits = {}, CommandBacklog *backlog = nullptr) {
        m_server = std::make_unique<CommandWebServer>();
        m_server->setCommandRunner([this](const QList<QByteArray> &commands,
                                          const std::optional<CommandTicket> &,
                                          const CommandWebServer::CommandsRan &ran) {
            if (m_holdCommands) // as a main thread busy with the commands ahead
                return m_held.append(ran);
            for (const QByteArray &command : commands) {
                if (command == "fail")
                    return ran(u"Command failed: <b>"_s);
                constexpr qsizetype kRecordedSize = 64;
                m_commands.append(command.size() <= kRecordedSize
                                      ? command
                                      : "(" + QByteArray::number(command.size()) + " bytes)");
                if (command == "stop") // as a Stop click while a request's commands run
                    m_server->stop();
                if (command == "meanwhile")
                    m_meanwhile();
            }
            ran(std::nullopt);
        });
        m_server->setLimits(limits);
        m_server->setBacklog(backlog ? backlog : &m_backlog);
        m_port = freeTcpPort();
        m_server->setPort(m_port);
        m_refusals = std::make_unique<QSignalSpy>(m_server.get(), &CommandWebServer::clientRefused);
        QCOMPARE(m_server->start(), QString());
        QVERIFY(m_server->isActive());
    }

    // The times a request and a linger may take; the other limits as they are.
    void startServerWithTimes(std::chrono::milliseconds requestTime, std::chrono::milliseconds lingerTime) {
        WebServerLimits limits;
        limits.requestTime = requestTime;
        limits.lingerTime = lingerTime;
        startServer(limits);
    }

    // The texts in the order they were emitted. Tests compare the whole list, which also proves
    // that nothing else was refused.
    QList<QByteArray> refusalTexts() const {
        QList<QByteArray> texts;
        for (const QList<QVariant> &arguments : *m_refusals)
            texts.append(arguments.at(0).toByteArray());
        return texts;
    }

    std::unique_ptr<CommandWebServer> m_server;
    std::unique_ptr<QSignalSpy> m_refusals;
    quint16 m_port = 0;
    QList<QByteArray> m_commands;
    std::function<void()> m_meanwhile; // what happens while the command "meanwhile" runs
    CommandBacklog m_backlog;
    bool m_holdCommands = false;
    QList<CommandWebServer::CommandsRan> m_held; // of the requests whose commands wait

private Q_SLOTS:
    void init() {
        m_commands.clear();
        m_holdCommands = false;
        m_held.clear();
    }
    void cleanup() { m_server.reset(); }

    void servesARequest_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QList<QByteArray>>("commands");

        const QByteArray ledPage = page("GET", "127.0.0.1:8083", "LED1 ON\r\nLED2\r\n");
        QCOMPARE(ledPage.size(), 139);
        QTest::newRow("two commands, a blank decoded")
            << QByteArray("GET /?LED1%20ON&LED2 HTTP/1.1\r\nHost: 127.0.0.1:8083\r\n\r\n") << okReply(ledPage)
            << QList<QByteArray>{"LED1 ON", "LED2"};
        const QByteArray emptyPage = page("GET", "", "");
        QCOMPARE(emptyPage.size(), 110);
        QTest::newRow("no host, no command")
            << QByteArray("GET / HTTP/1.0\r\n\r\n") << okReply(emptyPage) << QList<QByteArray>{};
        QTest::newRow("method in capitals, path ignored")
            << QByteArray("get /any/path?a HTTP/1.1\r\n\r\n") << okReply(page("GET", "", "a\r\n"))
            << QList<QByteArray>{"a"};
        QTest::newRow("empty parameters stay")
            << QByteArray("GET /?a&&b& HTTP/1.1\r\n\r\n") << okReply(page("GET", "", "a\r\n\r\nb\r\n\r\n"))
            << QList<QByteArray>{"a", "", "b", ""};
        QTest::newRow("trimmed to run, shown as decoded")
            << QByteArray("GET /?+cmd:run:report.txt+ HTTP/1.1\r\nHost: localhost\r\n\r\n")
            << okReply(page("GET", "localhost", " cmd:run:report.txt \r\n"))
            << QList<QByteArray>{"cmd:run:report.txt"};
        QTest::newRow("decoding") << QByteArray("GET /?%41%2B%00%zz+x% HTTP/1.1\r\n\r\n")
                                  << okReply(page("GET", "", "A+ x\r\n")) << QList<QByteArray>{"A+ x"};
        QTest::newRow("POST with a length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\na&b")
            << okReply(page("POST", "", "a\r\nb\r\n")) << QList<QByteArray>{"a", "b"};
        QTest::newRow("body, CR LF, query")
            << QByteArray("POST /?b HTTP/1.1\r\nContent-Length: 1\r\n\r\na")
            << okReply(page("POST", "", "a\r\nb\r\n")) << QList<QByteArray>{"a\r\nb"};
        QTest::newRow("HEAD: the headers of the page, no page")
            << QByteArray("HEAD /?x HTTP/1.1\r\n\r\n") << header("200 OK", page("HEAD", "", "x\r\n").size())
            << QList<QByteArray>{"x"};
        QTest::newRow("only the first request of a connection")
            << QByteArray("GET /?one HTTP/1.1\r\n\r\nGET /?two HTTP/1.1\r\n\r\n")
            << okReply(page("GET", "", "one\r\n")) << QList<QByteArray>{"one"};
        const std::pair<const char *, QByteArray> dropped[] = {
            {"PUT", "PUT /?x HTTP/1.1\r\n\r\n"},
            {"OPTIONS", "OPTIONS / HTTP/1.1\r\n\r\n"},
            {"no space", "GET\r\n\r\n"},
            {"not a Basic login", "GET /?x HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n"},
            {"not a Basic login, the head ended by a blank-only line",
             "GET /?x HTTP/1.1\r\nAuthorization: Bearer x\r\n \r\n"},
        };
        for (const auto &[name, request] : dropped)
            QTest::newRow(name) << request << QByteArray() << QList<QByteArray>{};
        QTest::newRow("not a Basic login, longer than the headers may be")
            << "GET /?x HTTP/1.1\r\nAuthorization: Bearer " + QByteArray(HttpRequestReader::kMaxHeadSize, 'x')
            << QByteArray() << QList<QByteArray>{};
        QTest::newRow("a Basic login passes")
            << QByteArray("GET /?x HTTP/1.1\r\nAuthorization: basic dTpw\r\n\r\n")
            << okReply(page("GET", "", "x\r\n")) << QList<QByteArray>{"x"};
    }

    void servesARequest() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, reply);
        QFETCH(QList<QByteArray>, commands);
        startServer();
        QCOMPARE(RawHttpClient::exchange(m_port, request), reply);
        // The status of the reply depends on how the commands went, so once the reply is here the
        // list is complete.
        QCOMPARE(m_commands, commands);
    }

    // The pauses make the request arrive in many pieces, cut at any point, such as inside "%20" or
    // between CR and LF. The result has to equal that of the same request sent in one go.
    void requestByteByByte() {
        startServer();
        RawHttpClient client(m_port);
        const QByteArray request = "GET /?LED1%20ON&LED2 HTTP/1.1\r\nHost: 127.0.0.1:8083\r\n\r\n";
        for (char byte : request) {
            client.send(QByteArray(1, byte));
            QTest::qWait(1);
        }
        QVERIFY(client.waitForClose());
        QCOMPARE(client.received(), okReply(page("GET", "127.0.0.1:8083", "LED1 ON\r\nLED2\r\n")));
    }

    void postWithoutLengthEndsWithTheClientsSending() {
        startServer();
        RawHttpClient client(m_port);
        client.send("POST /?q HTTP/1.1\r\n\r\na&b");
        // Nothing may come before the client has finished its body.
        client.send("&c");
        // Without a Content-Length the end of the client's sending is the only sign that the body
        // is complete.
        client.shutdownSending();
        QVERIFY(client.waitForClose());
        QCOMPARE(client.received(), okReply(page("POST", "", "a\r\nb\r\nc\r\nq\r\n")));
        // Body "a&b&c" and query "q" are joined as "a&b&c", CR LF, "q" and then split at "&", so
        // the last command spans the line end.
        QCOMPARE(m_commands, (QList<QByteArray>{"a", "b", "c\r\nq"}));
    }

    void failingCommandStopsTheRestAndGives500_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("GET") << QByteArray("GET");
        QTest::newRow("HEAD") << QByteArray("HEAD");
    }

    // "a" has run, "fail" is not recorded and "c" is never reached. The reply carries the bare
    // escaped message of 25 characters in place of the page, and HEAD gets the same length without
    // the text.
    void failingCommandStopsTheRestAndGives500() {
        QFETCH(QByteArray, method);
        startServer();
        const QByteArray message = "Command failed: &lt;b&gt;";
        const QByteArray reply = RawHttpClient::exchange(m_port, method + " /?a&fail&c HTTP/1.1\r\n\r\n");
        QCOMPARE(reply,
                 header("500 Internal Server Error", message.size()) + (method == "HEAD" ? "" : message));
        QCOMPARE(m_commands, QList<QByteArray>{"a"});
    }

    void twoClientsAtOnce() {
        startServer();
        RawHttpClient first(m_port);
        RawHttpClient second(m_port);
        // Both requests are cut at different points and interleaved, so state shared between
        // connections would mix up their parameters.
        first.send("GET /?1a&1b");
        second.send("GET /?2a&2b HTTP/1.1\r\n");
        first.send(" HTTP/1.1\r\n\r\n");
        QVERIFY(first.waitForClose());
        // The first client is served and closed while the second still lacks the blank line that
        // ends its head; neither waits for the other.
        QVERIFY(!second.isClosed());
        second.send("\r\n");
        QVERIFY(second.waitForClose());
        QCOMPARE(first.received(), okReply(page("GET", "", "1a\r\n1b\r\n")));
        QCOMPARE(second.received(), okReply(page("GET", "", "2a\r\n2b\r\n")));
        QCOMPARE(m_commands, (QList<QByteArray>{"1a", "1b", "2a", "2b"}));
    }

    void markupInParametersIsEscaped() {
        startServer();
        const QByteArray reply =
            RawHttpClient::exchange(m_port, "GET /?%3Cscript%3E'x'%26\"y\" HTTP/1.1\r\nHost: a<b\r\n\r\n");
        QCOMPARE(reply, okReply(page("GET", "a&lt;b", "&lt;script&gt;&#39;x&#39;&amp;&quot;y&quot;\r\n")));
        // The command gets the raw characters; escaping concerns the page alone. "%26" did not
        // split the parameter, so the split at "&" comes before the decoding.
        QCOMPARE(m_commands, QList<QByteArray>{"<script>'x'&\"y\""});
    }

    void pcCommandGuard_data() {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<bool>("refused");
        QTest::newRow("curl") << QByteArray("Host: 127.0.0.1\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n")
                              << false;
        QTest::newRow("foreign host") << QByteArray("Host: evil.example:8083\r\n") << true;
        QTest::newRow("origin") << QByteArray("Host: localhost\r\nOrigin: http://evil.example\r\n") << true;
        // Refused although the referer names the local host: the presence of the header is enough.
        QTest::newRow("referer") << QByteArray("Host: localhost\r\nReferer: http://localhost/\r\n") << true;
        QTest::newRow("cross-site fetch")
            << QByteArray("Host: localhost\r\nSec-Fetch-Site: cross-site\r\n") << true;
        // Each of these headers is enough by itself, even with a local host name and a value that
        // says nothing about the origin.
        for (const char *name : {"Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest", "Sec-Fetch-User"})
            QTest::addRow("%s alone", name) << "Host: 127.0.0.1\r\n" + QByteArray(name) + ": ?1\r\n" << true;
        QTest::newRow("Mozilla user agent")
            << QByteArray("Host: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 (X11; Linux x86_64)\r\n") << true;
    }

    // A request with a PC command runs none of its commands where the guard refuses it; a
    // request with the same signs and only board commands is served.
    void pcCommandGuard() {
        QFETCH(QByteArray, headers);
        QFETCH(bool, refused);
        startServer();
        // The harmless "led" comes first on purpose: if the guard were asked command by command,
        // "led" would already have run when "cmd:run:x" is refused.
        const QByteArray withPcCommand =
            RawHttpClient::exchange(m_port, "GET /?led&cmd:run:x HTTP/1.1\r\n" + headers + "\r\n");
        if (refused) {
            QVERIFY2(withPcCommand.startsWith("HTTP/1.1 403 Forbidden\r\nServer: BorvaneGW\r\n"
                                              "Content-Type: text/html\r\nContent-Length: "),
                     withPcCommand.constData());
            QCOMPARE(m_commands, QList<QByteArray>{});
            QCOMPARE(m_refusals->size(), 1);
            QVERIFY2(refusalTexts().at(0).startsWith("Web server: PC command refused from 127.0.0.1: "),
                     refusalTexts().at(0).constData());
            // The log names the client and the reason, but must not repeat the command.
            QVERIFY(!refusalTexts().at(0).contains("cmd:run"));
        } else {
            QVERIFY2(withPcCommand.startsWith("HTTP/1.1 200 OK\r\n"), withPcCommand.constData());
            QCOMPARE(m_commands, (QList<QByteArray>{"led", "cmd:run:x"}));
        }
        // The same server gets a second request, so what the first one ran has to go before the
        // lists are compared.
        m_commands.clear();
        const QByteArray boardOnly =
            RawHttpClient::exchange(m_port, "GET /?led HTTP/1.1\r\n" + headers + "\r\n");
        QVERIFY2(boardOnly.startsWith("HTTP/1.1 200 OK\r\n"), boardOnly.constData());
        QCOMPARE(m_commands, QList<QByteArray>{"led"});
    }

    // Another computer: a source address that is not loopback, in a network of the test's own.
    void pcCommandFromAnotherComputerIsRefused() {
        const QByteArray request = "GET /?led&cmd:run:x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // Created before startServer(), so that the server's socket is opened inside this network.
        IsolatedNetwork network;
        // Where the system does not allow such a network, the refusal function is called directly
        // with a made-up peer address. That leaves the connection itself untested but still covers
        // both outcomes.
        if (!network.isValid()) {
            qInfo("%s: the policy is checked with a peer address only", qPrintable(network.error()));
            HttpRequestReader reader;
            QCOMPARE(reader.feed(request), HttpRequestReader::Status::Complete);
            QVERIFY(pcCommandRefusal(reader.request(), QHostAddress(u"192.0.2.7"_s), false));
            QVERIFY(!pcCommandRefusal(reader.request(), QHostAddress::LocalHost, false));
            return;
        }
        startServer();
        const QHostAddress foreign = IsolatedNetwork::foreignAddress();
        RawHttpClient refused(m_port, foreign, foreign);
        QVERIFY(refused.isConnected());
        refused.send(request);
        QVERIFY(refused.waitForClose());
        QVERIFY2(refused.received().startsWith("HTTP/1.1 403 Forbidden\r\n"), refused.received().constData());
        QCOMPARE(m_commands, QList<QByteArray>{});
        QCOMPARE(m_refusals->size(), 1);
        QVERIFY(refusalTexts().at(0).startsWith("Web server: PC command refused from 10.213.0.1: "));

        RawHttpClient boardOnly(m_port, foreign, foreign);
        boardOnly.send("GET /?led HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(boardOnly.waitForClose());
        QVERIFY2(boardOnly.received().startsWith("HTTP/1.1 200 OK\r\n"), boardOnly.received().constData());
        QCOMPARE(m_commands, QList<QByteArray>{"led"});
        // Has to happen here, because `network` ends with this scope and cleanup() would come only
        // after that.
        m_server.reset(); // its socket is in the isolated network
    }

    void dispatchersOwnConnectionRunsNoPcCommand() {
        startServer();
        RawHttpClient client(m_port);
        // Registered before the request is sent. Apart from this entry the request matches the
        // loopback case that the guard accepts, so the entry alone causes the 403.
        const quint64 key = OwnConnections::dispatcher().add(int(client.socket().socketDescriptor()));
        client.send("GET /?cmd:run:x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The result is kept rather than checked at once: a failing check returns from the test,
        // and the entry would then stay registered.
        const bool closed = client.waitForClose();
        OwnConnections::dispatcher().remove(key);
        QVERIFY(closed);
        QVERIFY2(client.received().startsWith("HTTP/1.1 403 Forbidden\r\n"), client.received().constData());
        QCOMPARE(m_commands, QList<QByteArray>{});
    }

    void headOfARefusalHasNoBody() {
        startServer();
        const QByteArray reply =
            RawHttpClient::exchange(m_port, "HEAD /?cmd:run:x HTTP/1.1\r\nHost: x\r\n\r\n");
        // The foreign host name causes the refusal. A reply that ends with the blank line after
        // the headers has no body.
        QVERIFY2(reply.startsWith("HTTP/1.1 403 Forbidden\r\n") && reply.endsWith("\r\n\r\n"),
                 reply.constData());
    }

    void portHeldByAnotherProgram_data() {
        QTest::addColumn<QString>("heldAddress");
        QTest::newRow("on loopback") << u"127.0.0.1"_s;
        QTest::newRow("on all addresses") << u"0.0.0.0"_s;
    }

    void portHeldByAnotherProgram() {
        QFETCH(QString, heldAddress);
        auto other = std::make_unique<QTcpServer>();
        // Port 0 lets the system choose a free one, which the server under test is then told to
        // use.
        QVERIFY(other->listen(QHostAddress(heldAddress), 0));
        CommandWebServer server;
        server.setPort(other->serverPort());
        QCOMPARE(server.start(), u"Could not bind socket. Address and port are already in use."_s);
        QVERIFY(!server.isActive());
        server.stop();
        // The failed start left nothing listening.
        other.reset();
        // With the other program gone, a connection could succeed only if the failed start had
        // left a listening socket.
        RawHttpClient client(quint16(server.port()));
        QVERIFY(!client.isConnected());
    }

    // No descriptor left for the socket: a limit that binds root too.
    void otherSocketErrorsNameTheirNumber() {
        CommandWebServer server;
        server.setPort(freeTcpPort());
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
        // dup() returns the lowest unused number, so every descriptor below it is taken. If it
        // returns 7, a limit of 7 allows 0 to 6 and the next socket() fails with EMFILE.
        const int lowestFree = dup(0);
        close(lowestFree);
        rlimit tight = saved;
        tight.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &tight), 0);
        const QString error = server.start();
        // Restored before the error is compared, since a failing comparison would leave the test,
        // and the rest of the program, without descriptors.
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &saved), 0);
        // EMFILE has the number 24 on Linux; the text after it is the system's own.
        QCOMPARE(error, u"Socket Error # 24\r\n"_s + qt_error_string(EMFILE));
        QVERIFY(!server.isActive());
    }

    // Nothing accepts here: a burst of clients all find room in the listening socket's queue. Those
    // that do not would send their handshake again and again, and find it still full.
    void burstOfClientsWaitsInTheQueue() {
        const quint16 port = freeTcpPort();
        // Opens the listening socket alone, with no server behind it, so the clients stay in the
        // queue.
        const ServerEndpoints endpoints = openServerEndpoints(port);
        QCOMPARE(endpoints.error, QString());
        constexpr int kBurst = 64;
        std::vector<pollfd> clients;
        for (int i = 0; i < kBurst; ++i) {
            const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            server.sin_port = htons(port);
            ::connect(descriptor, reinterpret_cast<const sockaddr *>(&server), sizeof server);
            clients.push_back({descriptor, POLLOUT, 0});
        }
        // Each call refreshes `revents` without waiting. The comparison is exact because a failed
        // connect reports POLLOUT together with an error or hang-up.
        const auto allConnected = [&clients] {
            poll(clients.data(), clients.size(), 0);
            return std::all_of(clients.begin(), clients.end(),
                               [](const pollfd &client) { return client.revents == POLLOUT; });
        };
        // Kept until the descriptors are closed, as a failing QVERIFY would return before that.
        const bool connected = QTest::qWaitFor(allConnected, kWaitMs);
        for (const pollfd &client : clients)
            close(client.fd);
        close(endpoints.descriptor);
        QVERIFY(connected);
    }

    void stopClosesAnIdleClientAtOnce() {
        startServer();
        RawHttpClient idle(m_port);
        QVERIFY(idle.isConnected());
        // Half a request: the server is left waiting for the rest when stop() is called.
        idle.send("GET /?x");
        QElapsedTimer timer;
        timer.start();
        m_server->stop();
        // Far less than the minute the client has for its request, also on a busy machine.
        QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!m_server->isActive());
        QVERIFY(idle.waitForClose());
        QCOMPARE(idle.received(), QByteArray());
        QVERIFY(!RawHttpClient(m_port).isConnected());
        // And it starts again on the same port.
        QCOMPARE(m_server->start(), QString());
        // A whole exchange, since start() returning no error does not yet show that the restarted
        // server answers.
        QCOMPARE(RawHttpClient::exchange(m_port, "GET / HTTP/1.0\r\n\r\n"), okReply(page("GET", "", "")));
    }

    void stopWhileARequestsCommandsRun() {
        startServer();
        RawHttpClient client(m_port);
        client.send("GET /?a&stop&b HTTP/1.1\r\n\r\n");
        QVERIFY(client.waitForClose());
        QCOMPARE(client.received(), QByteArray());
        // The request was already handed over, so its commands run to the end; what stop() takes
        // away is the reply.
        QCOMPARE(m_commands, (QList<QByteArray>{"a", "stop", "b"}));
        QVERIFY(!m_server->isActive());
    }

    // A request counts from its hand-over until its commands ran, also when the server stopped meanwhile.
    void backlogHoldsARequestUntilItsCommandsRan() {
        startServer();
        std::pair<int, qint64> whileRunning;
        m_meanwhile = [this, &whileRunning] { whileRunning = {m_backlog.batches(), m_backlog.bytes()}; };
        QCOMPARE(RawHttpClient::exchange(m_port, "GET /?meanwhile&+ab+ HTTP/1.1\r\n\r\n"),
                 okReply(page("GET", "", "meanwhile\r\n ab \r\n")));
        QCOMPARE(whileRunning, (std::pair<int, qint64>(1, 11)));
        QCOMPARE(m_backlog.batches(), 0);

        const std::optional<CommandTicket> filling =
            m_backlog.tryReserve(CommandLane::Network, 0, CommandBacklog::kMaxBytes, {}).ticket;
        QVERIFY(filling);
        const QByteArray refused = RawHttpClient::exchange(m_port, "GET /?x HTTP/1.1\r\n\r\n");
        QVERIFY2(refused.startsWith("HTTP/1.1 503 Service Unavailable\r\n"), refused.constData());
        m_backlog.release(*filling);

        RawHttpClient client(m_port);
        client.send("GET /?a&stop HTTP/1.1\r\n\r\n");
        QVERIFY(client.waitForClose());
        QCOMPARE(m_commands, (QList<QByteArray>{"meanwhile", "ab", "a", "stop"}));
        QCOMPARE(m_backlog.batches(), 0);
        QCOMPARE(m_backlog.bytes(), 0);
    }

    void unfinishedRequestIsClosedAfterItsTime() {
        WebServerLimits limits;
        limits.requestTime = std::chrono::milliseconds(300);
        startServer(limits);
        RawHttpClient slow(m_port);
        RawHttpClient slower(m_port);
        slow.send("GET /?x HTTP/1.1\r\n");
        QVERIFY(slow.waitForClose());
        QCOMPARE(slow.received(), QByteArray());
        // This client sent nothing at all, so the time cannot depend on a first byte having
        // arrived.
        QVERIFY(slower.waitForClose());
        QCOMPARE(m_commands, QList<QByteArray>{});
        // One log line for the bound, however often it refuses.
        QCOMPARE(
            refusalTexts(),
            QList<QByteArray>{"Web server: request not complete in time, connection from 127.0.0.1 closed"});
    }

    // The request time, not the far shorter linger after a reply, bounds a slow client.
    void slowClientHasTheWholeRequestTime() {
        startServerWithTimes(std::chrono::seconds(30), std::chrono::milliseconds(200));
        RawHttpClient slow(m_port);
        slow.send("GET /?slow HTTP/1.1\r\n");
        // Accepted after the slow client, this one ends its linger after the slow one's would have.
        QVERIFY(lingerRunsOut(m_port));
        slow.send("\r\n");
        QVERIFY(slow.waitForClose());
        QCOMPARE(slow.received(), okReply(page("GET", "", "slow\r\n")));
        QCOMPARE(m_commands, QList<QByteArray>{"slow"});
        // The lingering client's refusal alone.
        QCOMPARE(m_refusals->size(), 1);
        QVERIFY(refusalTexts().at(0).startsWith("Web server: request refused from 127.0.0.1 with 431: "));
    }

    // Counted from the accept, whatever comes after it: a request that keeps trickling is closed in
    // its time, before one accepted later that sends nothing, and not at the far shorter linger.
    void tricklingRequestIsClosedAtItsTimeFromTheAccept() {
        startServerWithTimes(std::chrono::seconds(4), std::chrono::milliseconds(200));
        RawHttpClient trickler(m_port);
        trickler.send("GET /?t HTTP/1.1\r\n");
        int trickled = 0;
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, this, [&] {
            trickler.send("X-Trickle: 1\r\n");
            ++trickled;
        });
        trickle.start(300); // each line farther apart than the linger
        QVERIFY(lingerRunsOut(m_port));
        QTRY_VERIFY_WITH_TIMEOUT(trickled >= 4, kWaitMs);
        QVERIFY(!trickler.isClosed());
        RawHttpClient later(m_port);
        later.send("GET /?later HTTP/1.1\r\n");
        QVERIFY(QTest::qWaitFor([&] { return trickler.isClosed() || later.isClosed(); }, kWaitMs));
        QVERIFY(trickler.isClosed());
        QVERIFY(!later.isClosed());
        QCOMPARE(trickler.received(), QByteArray());
        QCOMPARE(m_commands, QList<QByteArray>{});
    }

    // A client that may still send after its reply lingers; one that never closes is closed once
    // the linger ran out, its reply whole.
    void repliedConnectionIsClosedAfterTheLinger() {
        startServerWithTimes(std::chrono::minutes(10), std::chrono::milliseconds(200));
        QByteArray reply;
        QVERIFY(lingerRunsOut(m_port, &reply));
        QVERIFY2(reply.startsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n") &&
                     reply.endsWith("</html>"),
                 reply.constData());
    }

    // The bound closes the reader that holds the most, not the smallest, and not the newcomer
    // whose read went over the bound.
    void bufferBoundClosesTheReaderHoldingTheMost() {
        WebServerLimits limits;
        limits.maxHeldBytes = 80 * 1024;
        startServer(limits);
        const auto partialPost = [](int length, int sent) {
            return "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n" +
                   QByteArray(sent, 'p');
        };
        RawHttpClient largest(m_port);
        largest.send(partialPost(100000, 60000));
        RawHttpClient smallest(m_port);
        smallest.send(partialPost(2000, 1000));
        // Served in the same round as the two, or after it.
        QCOMPARE(RawHttpClient::exchange(m_port, "GET / HTTP/1.0\r\n\r\n"), okReply(page("GET", "", "")));
        QVERIFY(!largest.isClosed() && !smallest.isClosed());

        RawHttpClient newcomer(m_port);
        newcomer.send(partialPost(40000, 30000));
        QVERIFY(largest.waitForClose());
        QCOMPARE(largest.received(), QByteArray());
        smallest.send(QByteArray(1000, 'p'));
        QVERIFY(smallest.waitForClose());
        QVERIFY2(smallest.received().startsWith("HTTP/1.1 200 OK\r\n"),
                 smallest.received().left(100).constData());
        newcomer.send(QByteArray(10000, 'p'));
        QVERIFY(newcomer.waitForClose());
        QVERIFY2(newcomer.received().startsWith("HTTP/1.1 200 OK\r\n"),
                 newcomer.received().left(100).constData());
        QCOMPARE(m_commands, (QList<QByteArray>{"(2000 bytes)", "(40000 bytes)"}));
        QCOMPARE(refusalTexts(),
                 QList<QByteArray>{"Web server: buffers of all connections full, the one holding "
                                   "the most, from 127.0.0.1, closed"});
    }

    // A request comes in many reads; what it holds is what its buffers hold now, not their sum.
    void requestWithinTheBufferBoundIsReadWhole() {
        WebServerLimits limits;
        limits.maxHeldBytes = 4 * kMiB;
        startServer(limits);
        const QByteArray post =
            "POST / HTTP/1.1\r\nContent-Length: " + QByteArray::number(HttpRequestReader::kMaxBodySize) +
            "\r\n\r\n" + QByteArray(HttpRequestReader::kMaxBodySize, 'p');
        RawHttpClient client(m_port);
        client.send(post);
        QVERIFY(client.waitForClose());
        QVERIFY2(client.received().startsWith("HTTP/1.1 200 OK\r\n"),
                 client.received().left(100).constData());
        QCOMPARE(m_commands, QList<QByteArray>{"(1048576 bytes)"});
        QCOMPARE(m_refusals->size(), 0);
    }

    void fullServerClosesTheOldestConnection_data() {
        QTest::addColumn<bool>("oldestWrites");
        QTest::newRow("the oldest still sends its request") << false;
        QTest::newRow("the oldest does not take its reply") << true;
    }

    // Whatever the oldest connection does, it makes room, and not a younger one still reading.
    void fullServerClosesTheOldestConnection() {
        QFETCH(bool, oldestWrites);
        WebServerLimits limits;
        limits.maxConnections = 3;
        startServer(limits);
        // Stays empty in the row where the oldest connection is still reading.
        NeverReadingClients writer;
        RawHttpClient reader(m_port);
        if (oldestWrites) {
            // Gives its place back, so that the writer is the oldest of the three connections
            // instead.
            reader.socket().abort();
            QCOMPARE(writer.open(m_port, 1, escapingRequest(), std::chrono::seconds(15)), 1);
            // Waits for the first bytes of the reply, so the server is known to be writing before
            // younger connections arrive.
            QTRY_COMPARE_WITH_TIMEOUT(writer.answeredCount(), 1, kWaitMs);
        } else {
            reader.send("GET /?old");
        }
        RawHttpClient middle(m_port);
        middle.send("GET /?middle");
        RawHttpClient newest(m_port);
        // Lacks only the final blank line, which follows after the eviction to show that this
        // connection is still usable.
        newest.send("GET /?new HTTP/1.1\r\n");
        // With three connections open, this fourth one makes the server close the oldest. It sends
        // its request only once that has been seen.
        RawHttpClient fourth(m_port);
        if (oldestWrites) {
            QTRY_COMPARE_WITH_TIMEOUT(writer.closedCount(), 1, kWaitMs);
        } else {
            QVERIFY(reader.waitForClose());
            QCOMPARE(reader.received(), QByteArray());
        }
        fourth.send("GET /?fourth HTTP/1.1\r\n\r\n");
        QVERIFY(fourth.waitForClose());
        QCOMPARE(fourth.received(), okReply(page("GET", "", "fourth\r\n")));
        newest.send("\r\n");
        QVERIFY(newest.waitForClose());
        QCOMPARE(newest.received(), okReply(page("GET", "", "new\r\n")));
        QVERIFY(!middle.isClosed());
        QCOMPARE(refusalTexts(),
                 QList<QByteArray>{"Web server: all connections taken, the oldest one not "
                                   "waiting for its commands closed for a new one from 127.0.0.1"});
    }

    void replyNotTakenInTimeIsDropped_data() {
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<int>("replyMs");
        QTest::addColumn<int>("receiveBuffer"); // 0: the client never reads
        QTest::addColumn<bool>("dropped");
        constexpr int kLong = 600000;
        QTest::newRow("nothing taken for the stall time") << 300 << kLong << 0 << true;
        QTest::newRow("not all taken in the reply time") << kLong << 500 << 4096 << true;
        // Each piece comes far within the stall time, also when a busy machine holds the reader back.
        QTest::newRow("taken a little at a time, longer than the stall time")
            << 1500 << kLong << 8192 << false;
        // The system's buffers hold megabytes: the server writes again only after the client took
        // much of them, far later than the stall time, while the client takes all the time.
        QTest::newRow("taken all the time while the server's writes are far apart")
            << 1000 << kLong << 8192 << false;
    }

    void replyNotTakenInTimeIsDropped() {
        QFETCH(int, stallMs);
        QFETCH(int, replyMs);
        QFETCH(int, receiveBuffer);
        QFETCH(bool, dropped);
        WebServerLimits limits;
        limits.replyStallTime = std::chrono::milliseconds(stallMs);
        limits.replyTime = std::chrono::milliseconds(replyMs);
        startServer(limits);
        const QByteArray request = escapingRequest();
        if (receiveBuffer == 0) {
            NeverReadingClients client;
            QCOMPARE(client.open(m_port, 1, request, std::chrono::seconds(15)), 1);
            QTRY_COMPARE_WITH_TIMEOUT(client.closedCount(), 1, kWaitMs);
        } else {
            QElapsedTimer taking;
            taking.start();
            // The reader takes at most one buffer every 5 ms. With 4096 bytes that is about 400 kB
            // in the 500 ms reply time, far from 6 MiB; with 8192 bytes the reply needs at least
            // 768 ticks, about 3.8 s, well over the stall time of 1500 ms.
            PacedReader client(m_port, request, receiveBuffer, receiveBuffer, std::chrono::milliseconds(5));
            QVERIFY(client.waitForEnd());
            qInfo("reply taken for %lld ms", taking.elapsed());
            // The client took longer than the stall time, each piece well within it.
            QVERIFY(dropped || taking.elapsed() > stallMs);
            // A dropped reply shows as a reset; a reply taken in full ends in an orderly way.
            QCOMPARE(client.wasReset(), dropped);
            const qsizetype wholeReply = 6 * kMiB + 200;
            QVERIFY2(dropped ? client.received().size() < wholeReply
                             : client.received().endsWith("</body></html>"),
                     qPrintable(QString::number(client.received().size())));
        }
        // The refusal is told to the main thread before the connection is closed.
        if (dropped)
            QTRY_COMPARE_WITH_TIMEOUT(
                refusalTexts(),
                QList<QByteArray>{"Web server: reply not taken in time, connection from 127.0.0.1 closed"},
                kWaitMs);
        else
            QCOMPARE(refusalTexts(), QList<QByteArray>{});
        // The server goes on.
        QCOMPARE(RawHttpClient::exchange(m_port, "GET / HTTP/1.0\r\n\r\n"), okReply(page("GET", "", "")));
    }

    void fullBacklogGives503_data() {
        QTest::addColumn<int>("batches");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<int>("workMs"); // of the first batch
        QTest::addColumn<int>("retryAfter");
        QTest::newRow("as many requests as may wait") << CommandBacklog::kMaxBatches << qint64(0) << 0 << 1;
        QTest::newRow("as much command text as may wait") << 1 << CommandBacklog::kMaxBytes << 0 << 1;
        QTest::newRow("as much work as may wait") << 2 << qint64(0) << 10000 << 1;
        QTest::newRow("more work than may wait, as reserved meanwhile") << 2 << qint64(0) << 12500 << 3;
    }

    // As if the main thread were busy with the commands that wait in the local lane.
    void fullBacklogGives503() {
        QFETCH(int, batches);
        QFETCH(qint64, bytes);
        QFETCH(int, workMs);
        QFETCH(int, retryAfter);
        CommandBacklog backlog;
        QList<CommandTicket> waiting;
        for (int i = 0; i < batches; ++i) {
            // A batch is taken while the work ahead is under the bound, whatever its own.
            const std::optional<CommandTicket> ticket =
                backlog
                    .tryReserve(CommandLane::Local, 0, i == 0 ? bytes : 0,
                                std::chrono::milliseconds(i == 0 ? std::min(workMs, 9999)
                                                                 : std::max(0, workMs - 9999)))
                    .ticket;
            QVERIFY(ticket);
            waiting.append(*ticket);
        }
        startServer({}, &backlog);
        const QByteArray why = "Too many commands wait to run; try again later.";
        const QByteArray refusal =
            "<html><head><title>503 Service Unavailable</title></head><body><h1>503 Service "
            "Unavailable</h1><p>" +
            why + "</p></body></html>";
        const QByteArray refusalHeader = header("503 Service Unavailable", refusal.size()).chopped(2) +
                                         "Retry-After: " + QByteArray::number(retryAfter) + "\r\n\r\n";
        for (int i = 0; i < 2; ++i)
            QCOMPARE(RawHttpClient::exchange(m_port, "GET /?a&cmd:run:x HTTP/1.1\r\nHost: localhost\r\n\r\n"),
                     refusalHeader + refusal);
        // The lanes are counted apart, but the local one's work is ahead of every network request.
        const QByteArray lan =
            RawHttpClient::exchange(m_port, "GET /?lan HTTP/1.1\r\nHost: gateway.example\r\n\r\n");
        if (workMs == 0) {
            QCOMPARE(lan, okReply(page("GET", "gateway.example", "lan\r\n")));
            QCOMPARE(m_commands, QList<QByteArray>{"lan"});
        } else {
            QCOMPARE(lan, refusalHeader + refusal);
        }
        m_commands.clear();
        // A request without commands does not wait for the main thread.
        QCOMPARE(RawHttpClient::exchange(m_port, "GET / HTTP/1.0\r\n\r\n"), okReply(page("GET", "", "")));
        QCOMPARE(m_commands, QList<QByteArray>{});
        QCOMPARE(refusalTexts(),
                 QList<QByteArray>{"Web server: request refused from 127.0.0.1 with 503: " + why});

        for (const CommandTicket &ticket : waiting)
            backlog.release(ticket);
        QCOMPARE(RawHttpClient::exchange(m_port, "GET /?a&b HTTP/1.1\r\n\r\n"),
                 okReply(page("GET", "", "a\r\nb\r\n")));
        QCOMPARE(m_commands, (QList<QByteArray>{"a", "b"}));
        QCOMPARE(backlog.batches(), 0);
        QCOMPARE(backlog.bytes(), 0);
    }

    void requestThatAloneTakesTooLongGives413_data() {
        QTest::addColumn<qint32>("baudrate"); // 0: the port reports none
        QTest::addColumn<int>("commandBytes");
        QTest::addColumn<int>("commands");
        QTest::addColumn<bool>("taken");
        // Each board command takes its 100 ms pause and 10 bits a byte at the port's speed.
        QTest::newRow("100 pauses, as long as may be") << 0 << 0 << 100 << true;
        QTest::newRow("101 pauses") << 0 << 0 << 101 << false;
        QTest::newRow("50 of 12 bytes at 1200 baud, 200 ms each") << 0 << 12 << 50 << true;
        QTest::newRow("51 of 12 bytes at 1200 baud") << 0 << 12 << 51 << false;
        QTest::newRow("99 of 12 bytes at 115200 baud, 101 ms each") << 115200 << 12 << 99 << true;
        QTest::newRow("100 of 12 bytes at 115200 baud") << 115200 << 12 << 100 << false;
        // A long text holds the sequence at most 2 s: what has not left the port then is purged.
        QTest::newRow("5 of 4 KiB at 1200 baud") << 0 << 4096 << 5 << true;
        QTest::newRow("6 of 4 KiB at 1200 baud") << 0 << 4096 << 6 << false;
    }

    void requestThatAloneTakesTooLongGives413() {
        QFETCH(qint32, baudrate);
        QFETCH(int, commandBytes);
        QFETCH(int, commands);
        QFETCH(bool, taken);
        m_backlog.setBaudrate(baudrate);
        const auto resetSpeed = qScopeGuard([this] { m_backlog.setBaudrate(0); });
        startServer();
        const QList<QByteArray> parameters(commands, QByteArray(commandBytes, 'c'));
        const QByteArray request = "GET /?" + parameters.join('&') + " HTTP/1.1\r\n\r\n";
        const QByteArray reply = RawHttpClient::exchange(m_port, request);
        if (taken) {
            QVERIFY2(reply.startsWith("HTTP/1.1 200 OK\r\n"), reply.left(100).constData());
            QCOMPARE(m_commands.size(), commands);
            return;
        }
        const QByteArray why =
            "The commands would take longer than 10 s to run, the most that one request may hold.";
        const QByteArray refusal =
            "<html><head><title>413 Content Too Large</title></head><body><h1>413 Content "
            "Too Large</h1><p>" +
            why + "</p></body></html>";
        QCOMPARE(reply, header("413 Content Too Large", refusal.size()) + refusal);
        QCOMPARE(m_commands, QList<QByteArray>{});
        QCOMPARE(m_backlog.batches(), 0);
        QCOMPARE(refusalTexts(),
                 QList<QByteArray>{"Web server: request refused from 127.0.0.1 with 413: " + why});
    }

    // While a request's commands wait, the buffers fill: the bound closes a connection still
    // reading and refuses the new request, never the one waiting, which gets its whole reply.
    void waitingRequestKeepsItsReplyWhenTheBuffersFill() {
        WebServerLimits limits;
        limits.maxHeldBytes =
            12 * kMiB; // one 6 MiB page (as allocated) and a request being read, not two pages
        startServer(limits);
        m_holdCommands = true;
        RawHttpClient waiting(m_port);
        waiting.send(escapingRequest());
        QTRY_COMPARE_WITH_TIMEOUT(m_held.size(), 1, kWaitMs);
        RawHttpClient reading(m_port);
        reading.send("POST / HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n" + QByteArray(512 * 1024, 'r'));
        RawHttpClient refused(m_port);
        refused.send(escapingRequest());
        QVERIFY(refused.waitForClose());
        QVERIFY2(refused.received().startsWith("HTTP/1.1 503 Service Unavailable\r\n"),
                 refused.received().left(200).constData());
        QVERIFY(refused.received().contains("\r\nRetry-After: 1\r\n"));
        QVERIFY(reading.waitForClose());
        QCOMPARE(reading.received(), QByteArray());
        QCOMPARE(m_held.size(), 1);
        QCOMPARE(m_backlog.batches(), 1);
        QVERIFY(!waiting.isClosed());

        m_held.takeFirst()(std::nullopt);
        QVERIFY(waiting.waitForClose());
        QVERIFY2(waiting.received().startsWith("HTTP/1.1 200 OK\r\n"),
                 waiting.received().left(200).constData());
        QVERIFY(waiting.received().size() > 6 * kMiB);
        QVERIFY(waiting.received().endsWith("&quot;\r\n</body></html>"));
        QCOMPARE(m_backlog.batches(), 0);
    }

    // The main thread is held as by long board commands while a client sends POSTs of a
    // thousand parameters and resets each soon after.
    void resetAfterPostFloodStaysBounded() {
        CommandBacklog backlog;
        startServer({}, &backlog);
        const QByteArray post = thousandParameterPost();
        // Called after the POST has been built, so the peak measures the flood and not the
        // preparation.
        QVERIFY(resetPeakResident());
        constexpr int kRounds = 20;
        constexpr int kPostsPerRound = 20;
        QElapsedTimer attack;
        attack.start();
        int sent = 0;
        for (int round = 0; round < kRounds && attack.elapsed() < kAttackTimeout; ++round) {
            // Blocks the main thread and never runs the event loop, so commands the server has
            // accepted pile up in the backlog. Each round gets just the time that is left of the
            // whole budget.
            sent += resetFlood(m_port, post, std::chrono::milliseconds(20), kPostsPerRound,
                               std::chrono::milliseconds(kAttackTimeout - attack.elapsed()));
            QCOMPARE(blockingExchange(m_port, "GET / HTTP/1.0\r\n\r\n"), okReply(page("GET", "", "")));
        }
        const qint64 peak = peakResidentBytes();
        qInfo("%d POSTs, peak resident %.1f MB, %d waiting", sent, double(peak) / 1e6, backlog.batches());
        QVERIFY2(peak < kResidentBound || !kResidentMemoryIsJudged, qPrintable(QString::number(peak)));
        // At least 200 of the 400 POSTs have to go out, or the memory figure would say little.
        QVERIFY(sent >= kRounds * kPostsPerRound / 2);
        // Fewer wait than were sent, so part of the flood was not taken on.
        QVERIFY(backlog.batches() < sent);
        // The commands that were taken run once the main thread is free, also those of clients gone.
        const int taken = backlog.batches();
        // Waiting here runs the event loop, which finally lets the runner work through the
        // backlog.
        QTRY_COMPARE_WITH_TIMEOUT(backlog.batches(), 0, kAttackTimeout);
        // A thousand commands for each request taken: a request is run whole or not at all, even
        // if its client is gone.
        QCOMPARE(m_commands.size(), taken * 1000);
        QCOMPARE(RawHttpClient::exchange(m_port, "GET /?led HTTP/1.1\r\n\r\n"),
                 okReply(page("GET", "", "led\r\n")));
    }

    // Clients with the smallest receive buffer each ask for a 6 MiB page and never read it.
    void neverReadingClientsStayBounded() {
        startServer();
        // 150 replies of 6 MiB would be about 940 MB, far above the bound of 250 MB, so the server
        // cannot hold them all.
        constexpr int kClients = 150;
        QVERIFY(resetPeakResident());
        NeverReadingClients clients;
        std::atomic<int> opened{-1};
        // Opened from a second thread because the main thread has to run the commands of these
        // requests meanwhile. The -1 in `opened` means not finished.
        std::thread attack([&] {
            opened =
                clients.open(m_port, kClients, escapingRequest(), std::chrono::milliseconds(kAttackTimeout));
        });
        // Ten seconds more than the thread's own budget, so the thread normally gives up first.
        const bool ended = QTest::qWaitFor([&opened] { return opened >= 0; }, kAttackTimeout + 10000);
        // Joined before any check: leaving the function with a running std::thread would end the
        // program, and the thread uses locals of this function.
        attack.join();
        QVERIFY(ended);
        QCOMPARE(int(opened), kClients);
        // Each has its reply waiting, or was closed to keep the buffers within their bound.
        QTRY_COMPARE_WITH_TIMEOUT(clients.answeredCount(), kClients, kAttackTimeout);
        QCOMPARE(RawHttpClient::exchange(m_port, "GET /?normal HTTP/1.1\r\n\r\n"),
                 okReply(page("GET", "", "normal\r\n")));
        const qint64 peak = peakResidentBytes();
        qInfo("peak resident %.1f MB, %d of %d clients closed", double(peak) / 1e6, clients.closedCount(),
              kClients);
        QVERIFY2(peak < kResidentBound || !kResidentMemoryIsJudged, qPrintable(QString::number(peak)));
        // At least one client was closed, so the bound was really reached and not merely
        // approached.
        QVERIFY(clients.closedCount() > 0);
        QVERIFY(refusalTexts().first().startsWith("Web server: buffers of all connections full, "));

        clients.resetAll();
        QTRY_VERIFY2_WITH_TIMEOUT(residentBytes() < kResidentAfterwards || !kResidentMemoryIsJudged,
                                  qPrintable(QString::number(residentBytes())), kReleaseTimeout);
    }

    void normalRequestIsAnsweredWhileAThousandTrickle() {
        rlimit limit{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Both ends of each connection live in this process, so a thousand clients need about two
        // thousand descriptors. The soft limit is raised to 4096 where the hard limit allows it,
        // and never lowered.
        limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 4096));
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
        // On a loaded machine opening a thousand can take longer than the request time limit that
        // this case is not about.
        WebServerLimits limits;
        limits.requestTime = std::chrono::minutes(10);
        startServer(limits);
        Tricklers tricklers;
        QVERIFY(tricklers.open(m_port, 1000));
        // The literal has six characters, so there are six rounds and six "normal" commands in the
        // end. The terminating zero is not part of the QByteArray.
        for (const char byte : QByteArray("GET /?")) {
            QVERIFY(tricklers.sendEach(byte));
            QElapsedTimer timer;
            timer.start();
            const QByteArray reply = RawHttpClient::exchange(m_port, "GET /?normal HTTP/1.1\r\n\r\n");
            qInfo("answered in %lld ms", timer.elapsed());
            QCOMPARE(reply, okReply(page("GET", "", "normal\r\n")));
        }
        // No trickling client was closed or answered to make room for the normal ones.
        QCOMPARE(tricklers.endedCount(), 0);
        QCOMPARE(m_commands, QList<QByteArray>(6, "normal"));
        QCOMPARE(m_refusals->size(), 0);
    }

    void fullServerWithEveryRequestBeingServedClosesTheNewcomer() {
        WebServerLimits limits;
        limits.maxConnections = 1;
        startServer(limits);
        // Tells a newcomer that was never closed from one that was closed without receiving a
        // byte.
        QByteArray newcomerGot = "(not closed)";
        // Runs inside the command of the only connection allowed. That connection is waiting for
        // its commands and may not be closed, so the newcomer has to go.
        m_meanwhile = [this, &newcomerGot] {
            RawHttpClient newcomer(m_port);
            newcomer.send("GET /?late HTTP/1.1\r\n\r\n");
            if (newcomer.waitForClose())
                newcomerGot = newcomer.received();
        };
        QCOMPARE(RawHttpClient::exchange(m_port, "GET /?meanwhile HTTP/1.1\r\n\r\n"),
                 okReply(page("GET", "", "meanwhile\r\n")));
        QCOMPARE(newcomerGot, QByteArray());
        // "late" never ran, although its client sent a complete request.
        QCOMPARE(m_commands, QList<QByteArray>{"meanwhile"});
        QCOMPARE(refusalTexts(),
                 QList<QByteArray>{"Web server: all connections taken, a new one from 127.0.0.1 closed"});
    }

    void largeRequestsAreRefused_data() {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("filler");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("header") << QByteArray("GET / HTTP/1.1\r\nX-Big: ") << QByteArray("a")
                                << QByteArray("431 Request Header Fields Too Large");
        // Announces 10 MiB, so this request can be refused for its length before the body has
        // arrived.
        QTest::newRow("body") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 10485760\r\n\r\n")
                              << QByteArray("b") << QByteArray("413 Content Too Large");
        // Without a length the body could go on for ever, and each "&" adds one more empty
        // parameter.
        QTest::newRow("parameters") << QByteArray("POST / HTTP/1.1\r\n\r\n") << QByteArray("&")
                                    << QByteArray("413 Content Too Large");
    }

    // The refusal comes while the client is still sending, and reaches it whole.
    void largeRequestsAreRefused() {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, filler);
        QFETCH(QByteArray, statusLine);
        startServer();
        const QByteArray reply = RawHttpClient::floodReply(m_port, start, filler.at(0));
        QVERIFY2(reply.startsWith("HTTP/1.1 " + statusLine + "\r\nServer: BorvaneGW\r\n"),
                 reply.left(200).constData());
        // The end of the page has arrived, so the refusal was not cut off by a reset while the
        // client was still sending.
        QVERIFY(reply.endsWith("</html>"));
        QCOMPARE(m_commands, QList<QByteArray>{});
        QCOMPARE(m_refusals->size(), 1);
        // The leading 4 fits both 431 and 413, the two statuses used in the rows.
        QVERIFY2(refusalTexts().at(0).startsWith("Web server: request refused from 127.0.0.1 with 4"),
                 refusalTexts().at(0).constData());
    }
};

// Provides an event loop without a GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestCommandWebServer)
#include "tst_commandwebserver.moc"
