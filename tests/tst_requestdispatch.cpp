/*
 * Drives the real window against local servers and checks how queued requests leave it. A test
 * writes the base URL to the settings file, starts the window through the harness and hands lines
 * to HandleParam, which queues URLs; ticks of Timer2 then take them from the queue. Results are
 * read from three places: what the server received, what is left in the queue and what the status
 * label shows. Since the requests run in the event loop, the checks wait with QTRY macros instead
 * of comparing at once.
 */
#include "core/borvanegate.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/windowharness.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <memory>

using Then = ScriptedHttpServer::Then;
using namespace Qt::Literals::StringLiterals;

// The window requests what its log queues, through the timer, as a user sees it.
class TestRequestDispatch final : public QObject {
    Q_OBJECT

private:
    // The settings have to be on disk before start(), because the window takes its base URL from
    // them. The harness keeps the window, so callers must not delete the pointer.
    TfrmMain *makeWindow(const QByteArray &baseUrl) {
        writeFileBytes(m_harness->settingsPath(), "[User]\nBaseURL=" + baseUrl + "\n");
        return &m_harness->start();
    }

    static QLabel *statusLabel(const TfrmMain &window) {
        return window.findChild<QLabel *>(QStringLiteral("lblURL"));
    }

    std::unique_ptr<WindowHarness> m_harness;

private Q_SLOTS:
    // A harness lives on after its test until the next init() replaces it. The new one is built
    // before the assignment destroys the old one, so for a moment both exist.
    void init() { m_harness = std::make_unique<WindowHarness>(); }

    void cleanup() { QCOMPARE(m_harness->errors, QStringList()); }

    void entriesQueuedTogetherGoOutOneTickApart() {
        ScriptedHttpServer server;
        // Content-Length: 0 completes the reply by itself; without it the client would have to
        // wait for a close that StayOpen does not bring.
        server.setDefaultReply({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Then::StayOpen});
        TfrmMain *window = makeWindow("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
        QLabel *label = statusLabel(*window);
        QVERIFY(label->isHidden());

        // What each tick leaves in the queue, counted after the dispatcher's step.
        QList<std::size_t> leftAfterTicks;
        // Qt calls slots in the order they were connected. The window made its own connection
        // while starting, so this lambda runs after it and sees the queue as the tick left it.
        connect(window->findChild<QTimer *>(u"Timer2"_s), &QTimer::timeout, this,
                [&] { leftAfterTicks.append(window->urlQueue().size()); });
        window->HandleParam("GET /first HTTP/1.0");
        window->HandleParam("GET /second?a=b c HTTP/1.0");
        QCOMPARE(window->urlQueue().size(), std::size_t(2));

        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 2, kWaitMs);
        // The HTTP/1.0 of the queued line is cut off and the request goes out as HTTP/1.1. The
        // space inside "b c" is part of the path and is sent as it is.
        QVERIFY(server.requests().at(0).bytes.startsWith("GET /first HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
        QVERIFY(server.requests().at(1).bytes.startsWith("GET /second?a=b c HTTP/1.1\r\n"));
        // The first tick takes /first and leaves 1, a later one takes /second and leaves 0. Had
        // one tick sent both, the first count would be 0.
        QVERIFY2(leftAfterTicks.first() == 1, "both requests went out in one tick");
        QCOMPARE(leftAfterTicks.last(), std::size_t(0));

        // The label shows the second entry, timestamp included, and stays shown.
        QVERIFY(!label->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(
            label->text().endsWith(QStringLiteral(" > http://127.0.0.1:%1/second?a=b c").arg(server.port())),
            kWaitMs);
    }

    void failureShowsInTheLabel_data() {
        QTest::addColumn<QByteArray>("baseUrl"); // <port>: a port where nothing listens
        QTest::addColumn<QString>("message");    // a pattern
        QTest::newRow("refused") << QByteArray("http://127.0.0.1:<port>/")
                                 << u"^Socket Error # 10061\r\nConnection refused\\.$"_s;
        QTest::newRow("https, refused before TLS") << QByteArray("https://127.0.0.1:<port>/")
                                                   << u"^Socket Error # 10061\r\nConnection refused\\.$"_s;
        // The pattern's [^']* stands for the timestamp, as the message quotes the whole queue
        // entry. The base URL's last slash and the one of /x are joined into a single slash.
        QTest::newRow("entry without ://")
            << QByteArray("127.0.0.1/") << u"^No host in URL '[^']* > 127\\.0\\.0\\.1/x'$"_s;
    }

    void failureShowsInTheLabel() {
        QFETCH(QByteArray, baseUrl);
        QFETCH(QString, message);
        // Listening once makes the system pick a free port. It is closed again before the window
        // starts, so that a connection to it is refused.
        QTcpServer placeholder;
        QVERIFY(placeholder.listen(QHostAddress::LocalHost));
        const QByteArray port = QByteArray::number(placeholder.serverPort());
        placeholder.close();
        TfrmMain *window = makeWindow(baseUrl.replace("<port>", port));

        window->HandleParam("GET /x HTTP/1.0");
        QLabel *label = statusLabel(*window);
        const QRegularExpression failure(message);
        QTRY_VERIFY2_WITH_TIMEOUT(failure.match(label->text()).hasMatch(), qPrintable(label->text()),
                                  kWaitMs);
        QVERIFY(!label->isHidden());
        // The failure stays once the queue is empty.
        QSignalSpy laterTicks(window->findChild<QTimer *>(u"Timer2"_s), &QTimer::timeout);
        // The spy starts after the failure is shown, so the tick it counts finds an empty queue
        // and must leave the label alone.
        QTRY_COMPARE_WITH_TIMEOUT(laterTicks.size(), 1, kWaitMs);
        QVERIFY2(failure.match(label->text()).hasMatch(), qPrintable(label->text()));
    }

    void windowAnswersWhileAServerHoldsTheRequest() {
        ScriptedHttpServer server;
        server.scriptConnection({}); // never answers
        TfrmMain *window = makeWindow("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
        window->HandleParam("GET /slow HTTP/1.0");
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, kWaitMs);
        QLabel *label = statusLabel(*window);
        const QString requesting = label->text();
        QVERIFY(requesting.endsWith(QStringLiteral("/slow")));

        // A click that arrives through the event loop is handled while the request waits.
        QVERIFY(window->activityLog().lineCount() > 0);
        auto *clear = window->findChild<QPushButton *>(QStringLiteral("btnClear"));
        // The click is posted to the event loop rather than called directly. If the request
        // blocked that loop, the click would never run and the wait below would time out.
        QTimer::singleShot(0, clear, &QPushButton::click);
        QTRY_COMPARE_WITH_TIMEOUT(window->activityLog().lineCount(), 0, kWaitMs);
        QCOMPARE(label->text(), requesting);

        // At exit the request is abandoned and its connection closed.
        m_harness->closeWindow();
        QTRY_VERIFY_WITH_TIMEOUT(server.closedByClient(0), kWaitMs);
        QCOMPARE(server.requests().size(), 1);
    }

    // A plain server on the port of an https entry takes the handshake and never answers it.
    void windowWorksOnWhileAHandshakeHangs() {
        ScriptedHttpServer plain;
        plain.scriptConnection({});
        DeviceFolder devices;
        PseudoTerminal board;
        QVERIFY(devices.plug(board));
        TfrmMain *window = makeWindow("https://127.0.0.1:" + QByteArray::number(plain.port()) + "/");
        m_harness->cboPort()->setCurrentIndex(1);
        m_harness->button("btnConnect")->click();

        window->HandleParam("GET /update?key=SECRET HTTP/1.0");
        // Received bytes show that the client has begun its handshake, so from here on the request
        // is known to be stuck in it and not still queued.
        QTRY_VERIFY_WITH_TIMEOUT(plain.connectionCount() == 1 && !plain.received(0).isEmpty(), kWaitMs);
        QLabel *label = statusLabel(*window);
        const QString requesting = label->text();
        QVERIFY(requesting.endsWith(QStringLiteral("/update?key=SECRET")));

        // The serial reader and the timer go on meanwhile; the request stays in flight.
        QSignalSpy ticks(window->findChild<QTimer *>(u"Timer2"_s), &QTimer::timeout);
        QVERIFY(board.send("T=21.5\r"));
        QTRY_VERIFY_WITH_TIMEOUT(m_harness->logTexts().contains(" T=21.5"), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, kWaitMs);
        QCOMPARE(label->text(), requesting);
        // The path with its key may go out only after the handshake is complete. As this server
        // never answers, nothing it received can contain the key in plain text.
        QVERIFY(!plain.received(0).contains("SECRET"));
    }
};

QTEST_MAIN(TestRequestDispatch)
#include "tst_requestdispatch.moc"
