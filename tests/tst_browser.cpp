#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// A real browser as the web server's client: headless Chromium against the real program.
class TestBrowser final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void boardCommandsRunAndPcCommandsAreRefused();
};

namespace {

constexpr int kBrowserTimeout = 60000; // ms; a cold start of the browser takes seconds

} // namespace

void TestBrowser::boardCommandsRunAndPcCommandsAreRefused() {
    const QString chromium = QStandardPaths::findExecutable(u"chromium"_s);
    QVERIFY2(!chromium.isEmpty(), "chromium is missing: tools/setup.sh installs it");

    DeviceFolder devices;
    PseudoTerminal board;
    QVERIFY(devices.plug(board));
    const quint16 port = freeTcpPort();
    ProgramCopy program;
    QVERIFY(program.isValid());
    writeFileBytes(program.settingsPath(), "[User]\nPort=0\nAutoStart=1\nRunWebserver=1\nWebServerPort=" +
                                               QByteArray::number(port) + "\n");
    QVERIFY(program.start());
    // The automatic connect opens the board's port, then starts the web server.
    QTRY_VERIFY_WITH_TIMEOUT(RawHttpClient(port).isConnected(), kWaitMs);

    QTemporaryDir profile;
    const auto pageFor = [&](const QString &query) {
        QProcess browser;
        // As root the browser runs only without its sandbox.
        browser.start(chromium, {u"--headless"_s, u"--no-sandbox"_s, u"--disable-gpu"_s, u"--no-first-run"_s,
                                 u"--user-data-dir="_s + profile.path(), u"--dump-dom"_s,
                                 u"http://127.0.0.1:%1/?%2"_s.arg(port).arg(query)});
        return browser.waitForFinished(kBrowserTimeout) ? browser.readAllStandardOutput() : QByteArray();
    };
    const QByteArray page = pageFor(u"LED=1"_s);
    QVERIFY2(page.contains("Command: GET"), page.constData());
    QVERIFY2(page.contains("Host: 127.0.0.1:" + QByteArray::number(port)), page.constData());
    QVERIFY2(page.contains("Params: LED=1"), page.constData());
    QCOMPARE(board.receiveThrough("LED=1"), QByteArray("LED=1"));

    // A typed address, as a redirect that the browser follows by itself, runs no PC command.
    const QByteArray refusal = pageFor(u"cmd:run:nothing&LED=2"_s);
    QVERIFY2(refusal.contains("403 Forbidden") &&
                 refusal.contains("PC commands are not accepted from a browser."),
             refusal.constData());
    // The board command of the same request did not run: the next one is the first to arrive.
    QVERIFY(pageFor(u"LED=3"_s).contains("Params: LED=3"));
    QCOMPARE(board.receiveThrough("LED=3"), QByteArray("LED=3"));
}

QTEST_GUILESS_MAIN(TestBrowser)
#include "tst_browser.moc"
