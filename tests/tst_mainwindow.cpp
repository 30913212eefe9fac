#include "base/textutil.h"
#include "core/activitylogview.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/windowharness.h"

#include "desktop/trayicon.h"
#include "device/seriallink.h"
#include "web/server/commandwebserver.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

class TestMainWindow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStartShowsDefaultsAndWritesOneKey();
    void ignoredSettingsFileIsNamedOnce();
    void fixedWindowOffersOnlyItsCloseButton();
    void restoresStoredPort_data();
    void restoresStoredPort();
    void restoringSwitchesWritesThemBack();
    void badStoredPortStopsReadingWithOneError();
    void connectSavesSevenKeysInOrderAndStopReturnsToIdle();
    void connectWithoutSerialPortSkipsTheSpeed();
    void badSpeedStopsConnectInConnectedState();
    void badServerPortStopsConnect();
    void unwritableSettingsKeepConnectIdle();
    void immediateSaves();
    void startupArgumentsAreLoggedThenWiped();
    void settingBytesSurviveConnect();
    void lineBreaksNeverReachTheBoxesOrTheSettings();
    void thirtyFirstLineIsExaminedThenLogEmpties();
    void clearLogKeepsQueuedEntries();
    void longLinesAreShownCut_data();
    void longLinesAreShownCut();
    void automaticConnectHidesOnceAfterAboutASecond();
    void automaticConnectFailureShowsOneError_data();
    void automaticConnectFailureShowsOneError();
    void userConnectWithinTheFirstSecondIsNotRepeated();
    void webServerSwitchWithBadPortSavesFirst();
};

void TestMainWindow::ignoredSettingsFileIsNamedOnce() {
    WindowHarness harness;
    harness.setIgnoredSettingsPath(u"/usr/bin/borvane_gw.ini"_s);
    harness.start();
    QCOMPARE(
        harness.logTexts(),
        (QList<QByteArray>{" not connected", " Ignored /usr/bin/borvane_gw.ini: an installed program reads "
                                             "its settings from " +
                                                 QFile::encodeName(harness.settingsPath())}));
}

void TestMainWindow::firstStartShowsDefaultsAndWritesOneKey() {
    WindowHarness harness;
    harness.start();
    QCOMPARE(harness.cboPort()->currentText(), u"1"_s);
    QCOMPARE(harness.edit("edtBaud")->text(), u"115200"_s);
    QCOMPARE(harness.edit("edtBaseURL")->text(), QString::fromLatin1(TfrmMain::kDefaultBaseUrl));
    QVERIFY(!harness.check("chkAutoStart")->isChecked());
    QVERIFY(!harness.check("chkWebServer")->isChecked());
    QVERIFY(!harness.check("chkLogfile")->isChecked());
    QCOMPARE(harness.edit("edtServerPort")->text(), u"8080"_s);
    QVERIFY(!harness.edit("edtServerPort")->isEnabled());
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" not connected"});
    QVERIFY(harness.label("lblURL")->isHidden());
    QVERIFY(harness.button("btnConnect")->isEnabled());
    QVERIFY(!harness.button("btnStop")->isEnabled());
    // The box itself begins with 8083, and reading the missing key sets it to 8080. That change of
    // text triggers the save, so this key is in the file before any Connect.
    QCOMPARE(readFileBytes(harness.settingsPath()), QByteArray("[User]\nWebServerPort=8080\n"));
    QVERIFY(harness.errors.isEmpty());
}

void TestMainWindow::fixedWindowOffersOnlyItsCloseButton() {
    WindowHarness harness;
    const TfrmMain &window = harness.start();
    // Without CustomizeWindowHint Qt would ask the window manager for its default buttons.
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testAnyFlags(Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint |
                                Qt::WindowFullscreenButtonHint));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.size(), window.minimumSize());
}

void TestMainWindow::restoresStoredPort_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("saved");
    // The stored number is one below the entry's index: entry 0 is stored as -1 and entry 3 as 2.
    QTest::newRow("-1 is the entry 0") << QByteArray("-1") << u"0"_s << QByteArray("-1");
    QTest::newRow("2 is the entry 3") << QByteArray("2") << u"3"_s << QByteArray("2");
    QTest::newRow("49 is the entry 50") << QByteArray("49") << u"50"_s << QByteArray("49");
    // 50 would be entry 51, which the box does not have. With nothing chosen the index is -1, and
    // one less gives the saved -2.
    QTest::newRow("50 chooses nothing") << QByteArray("50") << QString() << QByteArray("-2");
    QTest::newRow("-2 chooses nothing") << QByteArray("-2") << QString() << QByteArray("-2");
    // Adding one to this value would overflow a 32-bit int, yet it must choose nothing like any
    // other number out of range.
    QTest::newRow("largest number") << QByteArray("2147483647") << QString() << QByteArray("-2");
    // A number after a dollar sign is read as hexadecimal, and Connect writes it back in decimal.
    QTest::newRow("hex") << QByteArray("$2") << u"3"_s << QByteArray("2");
}

void TestMainWindow::restoresStoredPort() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    QFETCH(QByteArray, saved);
    WindowHarness harness;
    // Nothing in this test creates that folder, so Connect ends without an open port on machines
    // that have serial devices too.
    qputenv("BORVANE_GW_DEVICE_DIR", harness.filePath(u"no-devices"_s).toLocal8Bit());
    writeFileBytes(harness.settingsPath(), "[User]\nPort=" + stored + "\n");
    harness.start();
    QCOMPARE(harness.cboPort()->currentText(), shown);
    QTest::mouseClick(harness.button("btnConnect"), Qt::LeftButton);
    QVERIFY(harness.errors.isEmpty());
    // Port already stood first in the file and keeps its place. Connect adds its other keys after
    // it, so only the beginning is compared.
    QVERIFY(readFileBytes(harness.settingsPath()).startsWith("[User]\nPort=" + saved + "\n"));
    // Connect empties the log before it writes, so " not connected" from the start is gone.
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" Running without connection to COM port"});
}

void TestMainWindow::restoringSwitchesWritesThemBack() {
    WindowHarness harness;
    // Words such as "yes" and "on" count as switched on. Restoring a box changes its state and so
    // runs its usual save, which is why "yes" returns as 1.
    writeFileBytes(harness.settingsPath(),
                   "[User]\nAutoStart=\nRunWebserver=yes\nLogFile=on\nWebServerPort=8083\nPort=-1\n");
    harness.start();
    QVERIFY(harness.check("chkAutoStart")->isChecked());
    QVERIFY(harness.check("chkWebServer")->isChecked());
    QVERIFY(harness.edit("edtServerPort")->isEnabled());
    QVERIFY(harness.check("chkLogfile")->isChecked());
    // The server takes its port as soon as its switch goes on; no Connect is needed.
    QCOMPARE(harness.window().webServer().port(), 8083);
    // "LogFile" is not rewritten; "8083" is the box's own text, so no write for it.
    QCOMPARE(readFileBytes(harness.settingsPath()),
             QByteArray("[User]\nAutoStart=1\nRunWebserver=1\nLogFile=on\nWebServerPort=8083\nPort=-1\n"));
}

void TestMainWindow::badStoredPortStopsReadingWithOneError() {
    WindowHarness harness;
    // Port is read first and fails, so the valid values after it must not reach the boxes.
    const QByteArray stored = "[User]\nPort=abc\nBaud=9600\nAutoStart=1\nWebServerPort=9000\n";
    writeFileBytes(harness.settingsPath(), stored);
    harness.start();
    QCOMPARE(harness.errors, QStringList{u"'abc' is not a valid integer value."_s});
    QCOMPARE(harness.captions, QStringList{u"borvane_gw"_s});
    QCOMPARE(harness.edit("edtBaud")->text(), u"115200"_s);
    QVERIFY(!harness.check("chkAutoStart")->isChecked());
    // The box's own text: neither the stored 9000 nor the default 8080 for a missing key was set.
    QCOMPARE(harness.edit("edtServerPort")->text(), u"8083"_s);
    QVERIFY(!harness.edit("edtServerPort")->isEnabled());
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" not connected"});
    QVERIFY(harness.button("btnConnect")->isEnabled());
    // No box changed, so nothing was saved and the file keeps every byte.
    QCOMPARE(readFileBytes(harness.settingsPath()), stored);
}

void TestMainWindow::connectSavesSevenKeysInOrderAndStopReturnsToIdle() {
    WindowHarness harness;
    qputenv("BORVANE_GW_DEVICE_DIR", harness.filePath(u"no-devices"_s).toLocal8Bit());
    harness.start();
    harness.cboPort()->setCurrentIndex(3);
    harness.edit("edtBaud")->setText(u"9600"_s);
    harness.edit("edtBaseURL")->setText(u"http://example.test/api/"_s);
    harness.check("chkLogfile")->setChecked(true);
    QTest::mouseClick(harness.button("btnConnect"), Qt::LeftButton);

    QVERIFY(harness.errors.isEmpty());
    // WebServerPort leads because start() had already written it. Connect adds the other six in
    // its own order, and a key that is present keeps its place.
    QCOMPARE(readFileBytes(harness.settingsPath()),
             QByteArray("[User]\nWebServerPort=8080\nPort=2\nBaud=9600\n"
                        "BaseURL=http://example.test/api/\nAutoStart=0\n"
                        "RunWebserver=0\nLogFile=1\n"));
    for (const char *name : {"edtBaud", "edtBaseURL"})
        QVERIFY(!harness.edit(name)->isEnabled());
    QVERIFY(!harness.cboPort()->isEnabled());
    QVERIFY(!harness.button("btnConnect")->isEnabled());
    QVERIFY(harness.button("btnStop")->isEnabled());
    // The entry at index 3 is saved as 2, while the link reports port 4 for it.
    QCOMPARE(harness.window().serialLink().port(), 4);
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" Running without connection to COM port"});
    // A port that cannot be opened brings no error box and does not stop Connect: the window still
    // goes to the connected state, and the label holds the reason.
    QVERIFY(harness.label("lblURL")->text().startsWith(u"Cannot open port '"_s));

    // Taken before Stop, to show that Stop neither saves anything nor adds to the log.
    const QByteArray saved = readFileBytes(harness.settingsPath());
    QTest::mouseClick(harness.button("btnStop"), Qt::LeftButton);
    QVERIFY(harness.cboPort()->isEnabled());
    QVERIFY(harness.edit("edtBaud")->isEnabled());
    QVERIFY(harness.button("btnConnect")->isEnabled());
    QVERIFY(!harness.button("btnStop")->isEnabled());
    QCOMPARE(readFileBytes(harness.settingsPath()), saved);
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" Running without connection to COM port"});
}

void TestMainWindow::connectWithoutSerialPortSkipsTheSpeed() {
    WindowHarness harness;
    harness.start();
    harness.cboPort()->setCurrentIndex(0);
    // Not a number, but entry 0 means no serial port, so the speed is never converted and no error
    // appears. With a port chosen the same text stops Connect.
    harness.edit("edtBaud")->setText(u"fast"_s);
    QTest::mouseClick(harness.button("btnConnect"), Qt::LeftButton);
    QVERIFY(harness.errors.isEmpty());
    QVERIFY(harness.label("lblURL")->text().isEmpty());
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" Running without connection to COM port"});
}

void TestMainWindow::badSpeedStopsConnectInConnectedState() {
    WindowHarness harness;
    harness.start();
    // Switched on to show how far Connect gets: the speed fails before the server would be
    // started.
    harness.check("chkWebServer")->setChecked(true);
    harness.edit("edtBaud")->setText(u"fast"_s);
    QTest::mouseClick(harness.button("btnConnect"), Qt::LeftButton);
    QCOMPARE(harness.errors, QStringList{u"'fast' is not a valid integer value."_s});
    // The settings are saved and the buttons switched before the speed is converted. So Stop is
    // enabled and the file holds "Baud=fast", while the log still has its line from the start.
    QVERIFY(harness.button("btnStop")->isEnabled());
    QVERIFY(!harness.window().webServer().isActive());
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" not connected"});
    QVERIFY(readFileBytes(harness.settingsPath()).contains("Baud=fast\n"));
    // Stop has to lead back to idle from this half-finished state as well.
    QTest::mouseClick(harness.button("btnStop"), Qt::LeftButton);
    QVERIFY(harness.button("btnConnect")->isEnabled());
}

void TestMainWindow::badServerPortStopsConnect() {
    WindowHarness harness;
    // Port -1 is entry 0, which skips the speed, so the server port is the first value that can
    // fail here.
    writeFileBytes(harness.settingsPath(), "[User]\nPort=-1\nRunWebserver=1\n");
    harness.start();
    harness.edit("edtServerPort")->setText(u"80 80"_s);
    QTest::mouseClick(harness.button("btnConnect"), Qt::LeftButton);
    QCOMPARE(harness.errors, QStringList{u"'80 80' is not a valid integer value."_s});
    QVERIFY(!harness.window().webServer().isActive());
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" not connected"});
    QVERIFY(harness.button("btnStop")->isEnabled());
}

void TestMainWindow::unwritableSettingsKeepConnectIdle() {
    WindowHarness harness;
    // A plain file where the settings path needs a folder. Nothing can be created below it, not
    // even by root, whereas permission bits would not stop root.
    writeFileBytes(harness.filePath(u"plain"_s), "x");
    WindowEnvironment environment;
    environment.programPath = harness.filePath(u"borvane_gw"_s);
    const QString settingsPath = harness.filePath(u"plain/borvane_gw.ini"_s);
    environment.files = {settingsPath, harness.dataLogPath()};
    // Declared before the window because the error callback refers to it; the window is destroyed
    // first.
    QStringList errors;
    environment.showErrorBox = [&errors](const QString &, const QString &text) { errors.append(text); };
    // Built directly instead of through harness.start(), since this window needs its own paths and
    // the first error already comes during construction.
    TfrmMain window(std::move(environment));
    // The first start writes the server port, which stops the creation there.
    QCOMPARE(errors, QStringList{u"Unable to write to "_s + settingsPath + u'.'});

    auto *connectButton = window.findChild<QPushButton *>(u"btnConnect"_s);
    QTest::mouseClick(connectButton, Qt::LeftButton);
    // Connect fails at its first write, before it switches the buttons, so it can be tried again.
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.last(), errors.first());
    QVERIFY(connectButton->isEnabled());

    auto *autoStart = window.findChild<QCheckBox *>(u"chkAutoStart"_s);
    QTest::mouseClick(autoStart, Qt::LeftButton);
    QCOMPARE(errors.size(), 3);
    // The box changes before its save is tried, and a failed save does not take the tick back.
    QVERIFY(autoStart->isChecked());
}

void TestMainWindow::immediateSaves() {
    WindowHarness harness;
    harness.start();
    QTest::mouseClick(harness.check("chkAutoStart"), Qt::LeftButton);
    QVERIFY(readFileBytes(harness.settingsPath()).contains("AutoStart=1\n"));
    QTest::mouseClick(harness.check("chkWebServer"), Qt::LeftButton);
    QVERIFY(readFileBytes(harness.settingsPath()).contains("RunWebserver=1\n"));
    QLineEdit *serverPort = harness.edit("edtServerPort");
    QVERIFY(serverPort->isEnabled());
    QCOMPARE(harness.window().webServer().port(), 8080);

    // Every keystroke is saved at once.
    serverPort->selectAll();
    // Each text extends the one before, so its last character is the key to press: 9, 0, 9, 0. The
    // first key replaces the selected 8080. The line feed in the comparison keeps "9" from
    // matching "90".
    for (const QByteArray typed : {"9", "90", "909", "9090"}) {
        QTest::keyClick(serverPort, typed.back());
        QVERIFY(readFileBytes(harness.settingsPath()).contains("WebServerPort=" + typed + "\n"));
    }
    QCOMPARE(harness.window().webServer().port(), 8080); // until the next Connect

    QTest::mouseClick(harness.check("chkWebServer"), Qt::LeftButton);
    QVERIFY(readFileBytes(harness.settingsPath()).contains("RunWebserver=0\n"));
    QVERIFY(!serverPort->isEnabled());
    QVERIFY(harness.errors.isEmpty());
}

void TestMainWindow::startupArgumentsAreLoggedThenWiped() {
    WindowHarness harness;
    writeFileBytes(harness.settingsPath(), "[User]\nBaseURL=http://stored.test/\n");
    // The arguments are handled before the window logs " not connected", which is the only line
    // left afterwards. The address built from the second argument stays in the queue.
    TfrmMain &window = harness.start({"  hello  ", "GET /x HTTP/1.0"});
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" not connected"});
    // The request line of an argument is completed with the base address the box
    // holds before the settings are read.
    QCOMPARE(window.urlQueue().size(), std::size_t(1));
    QVERIFY(window.urlQueue().entries().front().endsWith(" > http://127.0.0.1/x"));
    QCOMPARE(harness.edit("edtBaseURL")->text(), u"http://stored.test/"_s);
}

void TestMainWindow::settingBytesSurviveConnect() {
    WindowHarness harness;
    // One value that is not UTF-8 (shown as Latin-1), one that is.
    const QByteArray stored =
        "[User]\nPort=-1\nBaud=9600\xc3\xa9\nBaseURL=http://h\xe9/\nWebServerPort=8080\n";
    writeFileBytes(harness.settingsPath(), stored);
    TfrmMain &window = harness.start();
    // Both boxes show the same letter although the file holds it as one byte here and as two in
    // Baud. Saving must therefore return each value to the bytes it came from.
    QCOMPARE(harness.edit("edtBaseURL")->text(), u"http://h\u00e9/"_s);
    QCOMPARE(harness.edit("edtBaud")->text(), u"9600\u00e9"_s);
    window.HandleParam("GET /x");
    // The queued address carries the single byte \xe9 from the file, not its UTF-8 form. The
    // request line is accepted without an HTTP version.
    QVERIFY(window.urlQueue().entries().back().endsWith(" > http://h\xe9/x"));
    // Entry 0 is chosen, so the speed with its extra letter is saved but not converted.
    QTest::mouseClick(harness.button("btnConnect"), Qt::LeftButton);
    QVERIFY(harness.errors.isEmpty());
    const QByteArray saved = readFileBytes(harness.settingsPath());
    QVERIFY2(saved.startsWith("[User]\nPort=-1\nBaud=9600\xc3\xa9\nBaseURL=http://h\xe9/\n"),
             saved.constData());
}

void TestMainWindow::lineBreaksNeverReachTheBoxesOrTheSettings() {
    WindowHarness harness;
    qputenv("BORVANE_GW_DEVICE_DIR", harness.filePath(u"no-devices"_s).toLocal8Bit());
    TfrmMain &window = harness.start();
    QLineEdit *baseUrl = harness.edit("edtBaseURL");
    QLineEdit *baud = harness.edit("edtBaud");
    QLineEdit *serverPort = harness.edit("edtServerPort");

    // Pasted with the menu's action and with the keyboard, and set from code.
    QGuiApplication::clipboard()->setText(u"http://a/\nBaud=1\n"_s);
    // If the break got through, the second line would stand in the settings file as an entry of
    // its own, "Baud=1", or in the next case as a section header. The text is cut at the first
    // break.
    baseUrl->selectAll();
    baseUrl->paste();
    QCOMPARE(baseUrl->text(), u"http://a/"_s);
    QGuiApplication::clipboard()->setText(u"9600\r\n[Other]"_s);
    baud->selectAll();
    QTest::keyClick(baud, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(baud->text(), u"9600"_s);
    // A lone CR counts as a break too, and text set from code is cut like pasted text.
    serverPort->setText(u"8090\rx"_s);
    QCOMPARE(serverPort->text(), u"8090"_s);

    QTest::mouseClick(harness.button("btnConnect"), Qt::LeftButton);
    QVERIFY(harness.errors.isEmpty());
    // The start chose entry 1, saved as 0. The server port was saved when its text changed and
    // keeps the first place it got at the start.
    QCOMPARE(readFileBytes(harness.settingsPath()),
             QByteArray("[User]\nWebServerPort=8090\nPort=0\nBaud=9600\nBaseURL=http://a/\n"
                        "AutoStart=0\nRunWebserver=0\nLogFile=0\n"));
    window.HandleParam("GET /x HTTP/1.0");
    QVERIFY(window.urlQueue().entries().back().endsWith(" > http://a/x"));
}

void TestMainWindow::thirtyFirstLineIsExaminedThenLogEmpties() {
    WindowHarness harness;
    TfrmMain &window = harness.start();
    // " not connected" is the first line, so the numbers 2 to 30 bring the log to thirty.
    for (int i = 2; i <= 30; ++i)
        window.HandleParam("line " + QByteArray::number(i));
    QCOMPARE(window.activityLog().lineCount(), 30);
    // The request is queued before the log is emptied; in the other order this line would be lost.
    window.HandleParam("GET /31 HTTP/1.0");
    QCOMPARE(window.activityLog().lineCount(), 0);
    QCOMPARE(window.urlQueue().size(), std::size_t(1));
    window.HandleParam("next");
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" > next"});
}

void TestMainWindow::clearLogKeepsQueuedEntries() {
    WindowHarness harness;
    TfrmMain &window = harness.start();
    window.HandleParam("GET /a HTTP/1.0");
    QTest::mouseClick(harness.button("btnClear"), Qt::LeftButton);
    QCOMPARE(window.activityLog().lineCount(), 0);
    // Clearing drops the shown lines only; the address still waits in the queue.
    QCOMPARE(window.urlQueue().size(), std::size_t(1));
}

void TestMainWindow::longLinesAreShownCut_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("shownStart");
    QTest::addColumn<bool>("cut");
    const qsizetype limit = ActivityLogView::kShownBytes;
    QTest::newRow("short line whole") << QByteArray("short") << u" > short"_s << false;
    // The 20 leaves room for the timestamp and the 3 for " > ", so the whole line stays within the
    // limit.
    QTest::newRow("line of the limit whole")
        << QByteArray(limit - 20 - 3, 'a') << u" > "_s + QString(limit - 20 - 3, u'a') << false;
    QTest::newRow("long line cut") << QByteArray(1024 * 1024, 'a') << u" > aaaa"_s << true;
    // Characters of two to four bytes across the limit, led by 0 to 3 letters so that the limit
    // falls inside one for every length of the timestamp: the view cuts before it.
    for (const QString &character : {u"\u00e9"_s, u"\u20ac"_s, u"\U0001F600"_s}) {
        const QByteArray bytes = character.toUtf8();
        // For the three-byte euro sign, leads of 0, 1 and 2 place the limit at each offset inside
        // the character, whatever the length of the text before it.
        for (qsizetype lead = 0; lead < bytes.size(); ++lead) {
            const QString text = QString(lead, u'x') + character.repeated(1000);
            QTest::addRow("UTF-8 of %lld bytes cut after %lld letters", bytes.size(), lead)
                << text.toUtf8() << u" > "_s + text.left(10) << true;
        }
    }
    // These bytes are not valid UTF-8, so each is shown as one Latin-1 character and the cut may
    // fall after any of them.
    QTest::newRow("Latin-1 line cut") << QByteArray(2000, '\xe9') << u" > \u00e9\u00e9\u00e9"_s << true;
}

void TestMainWindow::longLinesAreShownCut() {
    QFETCH(QByteArray, command);
    QFETCH(QString, shownStart);
    QFETCH(bool, cut);
    WindowHarness harness;
    TfrmMain &window = harness.start();
    window.HandleParam(command);
    // The log keeps the line in full; shortening happens only in the view.
    const QByteArray whole = window.activityLog().lines().last();
    QVERIFY(whole.endsWith(command));

    auto *view = harness.control<QPlainTextEdit>("Memo1");
    // The view follows the log with a delay, so the test waits for its two lines: " not connected"
    // and the command.
    QTRY_COMPARE_WITH_TIMEOUT(view->toPlainText().split(u'\n').size(), 2, kWaitMs);
    const QString shown = view->toPlainText().split(u'\n').last();
    // The timestamp comes first, so the expected text is searched for instead of compared from the
    // beginning.
    QVERIFY2(shown.contains(shownStart.left(20)), qPrintable(shown.left(40)));
    // A cut inside a multi-byte character would show up as a replacement character.
    QVERIFY(!shown.contains(QChar::ReplacementCharacter));
    // The count is that of the whole line with its timestamp, not of the part left out.
    const QString mark = u" \u2026 [line cut: %1 bytes]"_s.arg(whole.size());
    QCOMPARE(shown.endsWith(mark), cut);
    if (cut) {
        // Each shown character stands for one byte or more of the line's start.
        QVERIFY(shown.size() <= ActivityLogView::kShownBytes + mark.size());
        // The line's own text up to the limit, less at most the character that the limit falls into.
        const QString start = shown.chopped(mark.size());
        QVERIFY2(displayText(whole).startsWith(start), qPrintable(shown.left(40)));
        // A UTF-8 character has at most four bytes, so stepping back to its start gives up three
        // at most.
        QVERIFY(start.toUtf8().size() > ActivityLogView::kShownBytes - 4);
    } else {
        QCOMPARE(shown, displayText(whole));
    }
}

void TestMainWindow::automaticConnectHidesOnceAfterAboutASecond() {
    WindowHarness harness;
    writeFileBytes(harness.settingsPath(), "[User]\nPort=-1\nAutoStart=1\n");
    TfrmMain &window = harness.start({}, /*trayAvailable=*/true);
    QElapsedTimer clock;
    clock.start();
    window.show();
    auto *timer1 = window.findChild<QTimer *>(u"Timer1"_s);
    // Attached before the event loop runs, so the first tick cannot be missed.
    QSignalSpy ticks(timer1, &QTimer::timeout);
    QTRY_VERIFY_WITH_TIMEOUT(harness.button("btnStop")->isEnabled(), kWaitMs);
    // The clock started before show(); 100 ms of tolerance remain under the full second.
    QVERIFY(clock.elapsed() >= 900);
    QVERIFY(window.isHidden());
    QVERIFY(harness.errors.isEmpty());

    QTest::mouseClick(harness.button("btnStop"), Qt::LeftButton);
    // Two ticks of the other one-second timer: a running Timer1 would have ticked again.
    QSignalSpy laterTicks(window.findChild<QTimer *>(u"Timer2"_s), &QTimer::timeout);
    QTRY_COMPARE_WITH_TIMEOUT(laterTicks.size(), 2, kWaitMs);
    // Timer1 must tick once only; another tick after Stop would connect again.
    QCOMPARE(ticks.size(), 1);
    QVERIFY(harness.button("btnConnect")->isEnabled());
}

void TestMainWindow::automaticConnectFailureShowsOneError_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<bool>("settingsWriteFails");
    QTest::addColumn<QString>("error"); // %1: the settings file
    QTest::addColumn<bool>("connected");
    // Port 0 is entry 1, so the speed is converted. It fails after the buttons were switched,
    // which leaves Stop enabled; a failed first write comes before that.
    QTest::newRow("bad speed") << QByteArray("[User]\nPort=0\nBaud=fast\nAutoStart=1\n") << false
                               << u"'fast' is not a valid integer value."_s << true;
    QTest::newRow("first settings write fails")
        << QByteArray("[User]\nPort=0\nAutoStart=1\nWebServerPort=8080\n") << true
        << u"Unable to write to %1."_s << false;
}

void TestMainWindow::automaticConnectFailureShowsOneError() {
    QFETCH(QByteArray, settings);
    QFETCH(bool, settingsWriteFails);
    QFETCH(QString, error);
    QFETCH(bool, connected);
    WindowHarness harness;
    writeFileBytes(harness.settingsPath(), settings);
    TfrmMain &window = harness.start({}, /*trayAvailable=*/true);
    // Done after start(), so AutoStart is read normally and only the saving by the automatic
    // connect fails.
    if (settingsWriteFails) {
        // A folder where the file was: it reads as no file and cannot be written, also by root.
        QVERIFY(QFile::remove(harness.settingsPath()));
        QVERIFY(QDir().mkdir(harness.settingsPath()));
    }
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!harness.errors.isEmpty(), kWaitMs);
    // The wait goes on for two more ticks after the first error, so that a repeated attempt would
    // add a second one to the list.
    QSignalSpy laterTicks(window.findChild<QTimer *>(u"Timer2"_s), &QTimer::timeout);
    QTRY_COMPARE_WITH_TIMEOUT(laterTicks.size(), 2, kWaitMs);
    QCOMPARE(harness.errors, QStringList{error.arg(harness.settingsPath())});
    QCOMPARE(harness.button("btnStop")->isEnabled(), connected);
    // Hiding belongs to a successful connect; after a failure the window stays, even with a tray.
    QVERIFY(window.isVisible());
}

void TestMainWindow::userConnectWithinTheFirstSecondIsNotRepeated() {
    WindowHarness harness;
    writeFileBytes(harness.settingsPath(), "[User]\nPort=-1\nAutoStart=1\n");
    TfrmMain &window = harness.start({}, /*trayAvailable=*/true);
    window.show();
    auto *timer1 = window.findChild<QTimer *>(u"Timer1"_s);
    QSignalSpy ticks(timer1, &QTimer::timeout);
    QTest::mouseClick(harness.button("btnConnect"), Qt::LeftButton);
    // The user's Connect leaves the timer running. Its tick still comes and must find that there
    // is nothing to do.
    QVERIFY(timer1->isActive()); // still within the first second
    // Marks the log: a second Connect would wipe this line.
    window.HandleParam("after the user's connect");

    QTRY_COMPARE_WITH_TIMEOUT(ticks.size(), 1, kWaitMs);
    // A second connect would have emptied the log and hidden the window.
    QCOMPARE(harness.logTexts(),
             (QList<QByteArray>{" Running without connection to COM port", " > after the user's connect"}));
    QVERIFY(window.isVisible());
    QVERIFY(harness.errors.isEmpty());
}

void TestMainWindow::webServerSwitchWithBadPortSavesFirst() {
    WindowHarness harness;
    // The text goes into the box unchecked at the start. It is converted only when the switch is
    // turned on, so the single error below comes from the click.
    writeFileBytes(harness.settingsPath(), "[User]\nWebServerPort=web\n");
    harness.start();
    QLineEdit *serverPort = harness.edit("edtServerPort");
    QVERIFY(!serverPort->isEnabled());
    QTest::mouseClick(harness.check("chkWebServer"), Qt::LeftButton);
    QCOMPARE(harness.errors, QStringList{u"'web' is not a valid integer value."_s});
    // The switch is saved and the port box enabled before the port is converted, so the user can
    // correct the text right away.
    QVERIFY(readFileBytes(harness.settingsPath()).contains("RunWebserver=1\n"));
    QVERIFY(serverPort->isEnabled());
}

// Widgets and the clipboard need a GUI application object, which the guiless main of the other
// tests does not create.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
