/*
 * Runs the main window against a scripted TLS server or a bare address and checks what its label,
 * log and web server show while certificate authorities are absent, do not cover the server or are
 * slow to load. The authorities are chosen before startWindow(), which writes the settings, starts
 * the window and presses Connect; entries then go in through HandleParam(). Results arrive through
 * the event loop, so the tests poll for them with a time limit before they compare exact counts.
 */
#include "core/elidedlabel.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/windowharness.h"
#include "web/net/trustedauthorities.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QTest>

#include <algorithm>

using Then = ScriptedHttpServer::Then;

namespace {

// The zero length completes the answer at its blank line, so the client needs no closing of the
// connection to know that it is over.
const ScriptedHttpServer::Reply kEmptyOk{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", Then::StayOpen};

// Compares only the end, so whatever the log puts before a message does not matter; the blank that
// callers put in front keeps the match at the start of a word.
qsizetype linesEndingWith(const QList<QByteArray> &lines, const QByteArray &end) {
    return std::count_if(lines.begin(), lines.end(),
                         [&end](const QByteArray &line) { return line.endsWith(end); });
}

} // namespace

// Trust and TLS failures as the window shows them.
class TestTlsWindow final : public QObject {
    Q_OBJECT

private:
    // BaseURL and the web server from the settings, then Connect (no serial port).
    TfrmMain &startWindow(const QByteArray &baseUrl, quint16 webPort = 0) {
        QByteArray settings = "[User]\nPort=-1\nBaseURL=" + baseUrl + "\n";
        if (webPort != 0)
            settings += "RunWebserver=1\nWebServerPort=" + QByteArray::number(webPort) + "\n";
        writeFileBytes(m_harness->settingsPath(), settings);
        TfrmMain &window = m_harness->start();
        m_harness->button("btnConnect")->click();
        return window;
    }

    // QVERIFY returns without a value and so cannot stand in a function that returns a reference;
    // a missing object ends the whole run instead.
    TrustedAuthorities &authoritiesOf(const TfrmMain &window) const {
        auto *authorities = window.findChild<TrustedAuthorities *>();
        if (!authorities)
            qFatal("the window loads no trusted authorities");
        return *authorities;
    }

    std::unique_ptr<WindowHarness> m_harness;

private Q_SLOTS:
    void init() { m_harness = std::make_unique<WindowHarness>(); }
    void cleanup() {
        // The harness goes first, so the variable keeps its value until the window is gone;
        // unsetting it keeps one test's authorities out of the next.
        m_harness.reset();
        qunsetenv("SSL_CERT_FILE");
    }

    void unusableAuthorityFileIsLoggedOnce() {
        // Only the path is made and no file is written there, which is what yields "no such file"
        // in the expected line.
        const QString missing = m_harness->filePath(QStringLiteral("home-ca.pem"));
        qputenv("SSL_CERT_FILE", QFile::encodeName(missing));
        TfrmMain &window = startWindow("http://127.0.0.1:1/");
        QTRY_VERIFY_WITH_TIMEOUT(authoritiesOf(window).isReady(), kWaitMs);
        const QByteArray line = " SSL_CERT_FILE " + QFile::encodeName(missing) +
                                " not used (no such file); the system's authorities are trusted";
        QCOMPARE(linesEndingWith(m_harness->logTexts(), line), 1);
    }

    // Refused entries, one after the other: the label shows what its width holds, the
    // tooltip and the log the whole message, the log once while it repeats.
    void tlsFailureFitsTheLabelAndIsLogged() {
        trustTestAuthority();
        ScriptedHttpServer server(testServerConfiguration(QStringLiteral("untrusted")));
        server.setDefaultReply(kEmptyOk);
        TfrmMain &window = startWindow("https://127.0.0.1:" + QByteArray::number(server.port()) + "/");
        const QString message =
            QStringLiteral("TLS: untrusted issuer Borvane Gateway test untrusted-ca (not among "
                           "the system's authorities or SSL_CERT_FILE's)");
        auto *label = window.findChild<ElidedLabel *>(QStringLiteral("lblURL"));
        QVERIFY(label);
        window.HandleParam("GET /first HTTP/1.0");
        QTRY_COMPARE_WITH_TIMEOUT(label->text(), message, kWaitMs);
        window.HandleParam("GET /second HTTP/1.0");
        // The label holds the message since the first refusal, so its text alone proves nothing
        // here; the second accepted connection shows that /second was tried too.
        QTRY_VERIFY_WITH_TIMEOUT(server.acceptedCount() == 2 && label->text() == message, kWaitMs);
        // The client writes its request only after an accepted handshake, so a refused certificate
        // must leave the server with none.
        QCOMPARE(server.requests().size(), 0);

        QCOMPARE(label->toolTip(), message);
        QCOMPARE(linesEndingWith(m_harness->logTexts(), ' ' + message.toUtf8()), 1);
        const QString shown = label->shownText();
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        QCOMPARE_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
        // Without its last character, the ellipsis, the shown text must be a plain beginning of
        // the message: "TLS: untr…" would leave "TLS: untr".
        QVERIFY(message.startsWith(shown.chopped(1)));
    }

    // A bundle of ten thousand authorities loads, and Qt fills the first connection's
    // store with them, while the window goes on: every GET / and every command request
    // is answered within 100 ms (more under the sanitizer) until the https entry that waited for them goes
    // out.
    void windowAnswersWhileTheAuthoritiesLoad() {
        const QString bundle = m_harness->filePath(QStringLiteral("bundle.pem"));
        // The 9999 copies and the one authority behind them make the 10000 counted below. As
        // trusted-ca comes last, the bundle has to be read to its end before the server's
        // certificate can be accepted.
        writeFileBytes(bundle, distinctCopiesOf(testCertificatePath(QStringLiteral("untrusted-ca")), 9999) +
                                   readFileBytes(testCertificatePath(QStringLiteral("trusted-ca"))));
        qputenv("SSL_CERT_FILE", QFile::encodeName(bundle));
        ScriptedHttpServer server(testServerConfiguration(QStringLiteral("server")));
        server.setDefaultReply(kEmptyOk);
        const quint16 webPort = freeTcpPort();
        TfrmMain &window =
            startWindow("https://127.0.0.1:" + QByteArray::number(server.port()) + "/", webPort);
        window.HandleParam("GET /waited HTTP/1.0");
        const TrustedAuthorities &authorities = authoritiesOf(window);

        int answeredWhileLoading = 0;
        qint64 slowestMs = 0;
        QElapsedTimer overall;
        overall.start();
        // Ready authorities alone do not end the loop: the connection's store is filled after
        // that, and the window has to keep answering until the request has reached the server.
        while ((!authorities.isReady() || server.requests().isEmpty()) && overall.elapsed() < kWaitMs) {
            for (const QByteArray &request :
                 {QByteArray("GET / HTTP/1.0\r\n\r\n"), QByteArray("GET /?x HTTP/1.0\r\n\r\n")}) {
                QElapsedTimer clock;
                clock.start();
                QVERIFY(RawHttpClient::exchange(webPort, request).startsWith("HTTP/1.1 200 OK\r\n"));
                // The maximum is kept, not a mean, so a single stall of the window is enough to
                // fail the test.
                slowestMs = std::max(slowestMs, clock.elapsed());
            }
            // Counts a round only if loading is still going on after both answers; a round during
            // which it ended adds nothing.
            answeredWhileLoading += authorities.isReady() ? 0 : 1;
        }
        QVERIFY2(answeredWhileLoading > 0, "the bundle loaded before the first request");
        QCOMPARE_LE(slowestMs, 100 * kSanitizerSlowdown);
        // The list also holds the system's authorities, whose number differs between machines, so
        // they are subtracted.
        QCOMPARE(authorities.list().certificates.size() - QSslConfiguration::systemCaCertificates().size(),
                 10000);
        QVERIFY2(server.requests().size() == 1, qPrintable(m_harness->label("lblURL")->text()));
        // The entry said HTTP/1.0; the client writes a request line of its own, with 1.1.
        QVERIFY(server.requests().first().bytes.startsWith("GET /waited HTTP/1.1\r\n"));
        qInfo("%d rounds while loading, %lld ms until the request, slowest answer %lld ms",
              answeredWhileLoading, overall.elapsed(), slowestMs);
    }
};

// The Q_OBJECT class is defined in this source file, so moc's output has to be included after it.
QTEST_MAIN(TestTlsWindow)
#include "tst_tlswindow.moc"
