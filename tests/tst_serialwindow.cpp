#include "core/activitylogview.h"
#include "core/borvanegate.h"
#include "desktop/trayicon.h"
#include "device/seriallink.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/timestampmask.h"
#include "tests/support/windowharness.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

using Lines = QList<QByteArray>;

namespace {

// The window with its files in a temporary folder, a board on a pseudo-terminal
// plugged in as the first device, and error boxes captured.
struct Gateway {
    // The order of the members matters. The harness with its window is destroyed before the board
    // and the folder it uses, and errorBoxes refers into the harness, so it has to come after it.
    DeviceFolder devices;
    PseudoTerminal board;
    WindowHarness harness;
    QStringList &errorBoxes = harness.errors;
    TfrmMain *window = nullptr;

    explicit Gateway(const QString &dataLogFile = QString()) {
        devices.plug(board);
        // The path has to be set before start(), which brings up the window that uses it.
        if (!dataLogFile.isEmpty())
            harness.setDataLogPath(dataLogFile);
        window = &harness.start();
        // With the dispatcher running, a timer tick could take an entry from the queue before a
        // test has compared its size.
        harness.holdDispatcher();
    }

    template<typename Control> Control *control(const char *name) const {
        return harness.control<Control>(name);
    }

    // entry is the index in the port box: 0 is the choice of no port, 1 the first device, -1
    // nothing chosen. Both controls are set before the click, so the connection starts with them
    // in place.
    void connectWith(int entry, bool logToFile = false) {
        control<QComboBox>("cboPort")->setCurrentIndex(entry);
        control<QCheckBox>("chkLogfile")->setChecked(logToFile);
        control<QPushButton>("btnConnect")->click();
    }

    // Replaces timestamps by @TS@, so that lines can be compared whole whatever the time of the
    // run.
    Lines log() const {
        Lines lines;
        for (const QByteArray &line : window->activityLog().lines())
            lines.append(maskedTimestamps(line));
        return lines;
    }
};

const QString kUno = QStringLiteral("usb-Uno_R3_7-if00");
const QString kOther = QStringLiteral("usb-FTDI_FT232R_A50285BI-if00");

// The settings line that remembers the board of that stable name.
QByteArray portIdLine(const DeviceFolder &devices, const QString &stableName) {
    return "PortId=" + QFile::encodeName(devices.stableNamePath(stableName)) + '\n';
}

} // namespace

class tst_SerialWindow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void receivedLineReachesDataLogActivityLogAndTooltip();
    void failingDataLogKeepsTheLine();
    void longLineIsShownCutAndKeptWhole();
    void connectWithoutDevice_data();
    void connectWithoutDevice();
    void boardPluggedInAfterConnectIsOpened();
    void deviceLabelFollowsChoiceAndDevices();
    void deviceLabelKeepsTheDeviceNameOfALongPath();
    void deviceLabelNamesTheBoard_data();
    void deviceLabelNamesTheBoard();
    void boardRenumberedWhileConnectedIsFollowed();
    void connectFollowsTheRememberedBoard();
    void choosingAnEntryForgetsTheRememberedBoard_data();
    void choosingAnEntryForgetsTheRememberedBoard();
    void unpluggedBoardIsPickedUpAgain();
    void stopAndExitCloseTheLink_data();
    void stopAndExitCloseTheLink();
};

void tst_SerialWindow::initTestCase() {
    useCTimeFormat();
}

void tst_SerialWindow::receivedLineReachesDataLogActivityLogAndTooltip() {
    Gateway gateway;
    gateway.connectWith(1, true);
    QVERIFY(gateway.window->serialLink().isOpen());
    // A connection that succeeds writes nothing to the activity log. The lines compared below are
    // therefore the received ones alone.
    QCOMPARE(gateway.log(), Lines{});

    QVERIFY(gateway.board.send("OK\r\nGET /a HTTP/1.0\r"));
    QTRY_COMPARE_WITH_TIMEOUT(gateway.log(), (Lines{"@TS@ OK", "@TS@ \nGET /a HTTP/1.0"}), kWaitMs);
    // The tooltip shows the last line and keeps its CR, which the activity log drops. The LF at
    // the front is left over from the CR LF after "OK".
    QCOMPARE(maskedTimestamps(gateway.window->trayIcon().toolTip()), QByteArray("@TS@ \nGET /a HTTP/1.0\r"));
    // Only the GET line is queued, and the LF in front of it does not stop it from being
    // recognized. "OK" goes to the logs alone.
    QCOMPARE(gateway.window->urlQueue().size(), 1u);
    QCOMPARE(maskedTimestamps(readFileBytes(gateway.harness.filePath(QStringLiteral("borvane_gw.log")))),
             readFileBytes(QFINDTESTDATA("data/datalog_new.txt")));
    QVERIFY(gateway.errorBoxes.isEmpty());
}

void tst_SerialWindow::longLineIsShownCutAndKeptWhole() {
    Gateway gateway;
    gateway.connectWith(1, true);
    const QByteArray line = "GET /long HTTP/1.0 " + QByteArray(300000, 'x') + '\r';
    QVERIFY(gateway.board.send(line));
    QTRY_COMPARE_WITH_TIMEOUT(gateway.log(), Lines{"@TS@ " + line.chopped(1)}, kWaitMs);

    // The view shows the line's start, marked as cut; everything else has it whole.
    auto *view = gateway.control<QPlainTextEdit>("Memo1");
    // The count in the marker is the size of the stored line, with its timestamp and without its
    // CR, not the number of bytes that were cut.
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().endsWith(u" \u2026 [line cut: %1 bytes]"_s.arg(
                                 gateway.window->activityLog().lines().last().size())),
                             kWaitMs);
    // The 40 leave room for the marker, which takes 27 characters with a six-digit count.
    QVERIFY(view->toPlainText().size() < ActivityLogView::kShownBytes + 40);
    QVERIFY(view->toPlainText().contains(u" GET /long HTTP/1.0 xxx"_s));
    QCOMPARE(maskedTimestamps(gateway.window->trayIcon().toolTip()), "@TS@ " + line);
    // The data log writes the line with its own CR and then adds CR LF, so the file ends in CR CR
    // LF.
    QVERIFY(readFileBytes(gateway.harness.dataLogPath()).endsWith(": " + line + "\r\n"));
    QCOMPARE(gateway.window->urlQueue().size(), 1u);
    // Only " HTTP/1.0" is taken out of the line. What follows it stays in the URL, so "GET /long
    // HTTP/1.0 xxx" becomes "/long xxx" behind the base address.
    QVERIFY(gateway.window->urlQueue().entries().front().contains(" http://127.0.0.1/long xxx"));
}

void tst_SerialWindow::failingDataLogKeepsTheLine() {
    QTemporaryDir files;
    // A folder that is a regular file stops root as well.
    const QString blocker = files.filePath(QStringLiteral("blocker"));
    writeFileBytes(blocker, {});
    Gateway gateway(blocker + QStringLiteral("/borvane_gw.log"));
    gateway.connectWith(1, true);
    const auto *warning = gateway.control<QLabel>("lblWarning");

    QVERIFY(gateway.board.send("GET /b HTTP/1.0\r"));
    // A failed write to the data log must not hold up the rest: the line still reaches the
    // activity log, the queue and the tooltip.
    QTRY_VERIFY_WITH_TIMEOUT(gateway.log().contains("@TS@ GET /b HTTP/1.0"), kWaitMs);
    QCOMPARE(gateway.window->urlQueue().size(), 1u);
    QCOMPARE(maskedTimestamps(gateway.window->trayIcon().toolTip()), QByteArray("@TS@ GET /b HTTP/1.0\r"));
    QVERIFY(!warning->isHidden());
    QVERIFY2(warning->text().contains(blocker), qPrintable(warning->text()));
    // The warning stands before the line that caused it, so the data log is tried first. That is
    // why waiting for the line in the activity log is enough before looking at the warning.
    QCOMPARE(gateway.log().first(), "@TS@ " + warning->text().toUtf8());

    // Logging switched off ends the failure; switched on again, the next line fails anew.
    auto *logToFile = gateway.control<QCheckBox>("chkLogfile");
    // Unchecking hides the warning at once, without a new line. Checking it again does not try the
    // file; that happens with the next line received.
    logToFile->setChecked(false);
    QVERIFY(warning->isHidden());
    logToFile->setChecked(true);
    QVERIFY(gateway.board.send("GET /c HTTP/1.0\r"));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.log().contains("@TS@ GET /c HTTP/1.0"), kWaitMs);
    QVERIFY(!warning->isHidden());

    // Once the file can be written again the warning goes.
    QVERIFY(QFile::remove(blocker));
    // With a real folder in place of the regular file, the same path can be opened. The next line
    // that is written clears the warning, with no need to touch the check box.
    QVERIFY(QDir().mkdir(blocker));
    QVERIFY(gateway.board.send("OK\r"));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.log().contains("@TS@ OK"), kWaitMs);
    QVERIFY(warning->isHidden());
    QVERIFY(readFileBytes(blocker + QStringLiteral("/borvane_gw.log")).endsWith(": OK\r\r\n"));
    QVERIFY(gateway.errorBoxes.isEmpty());
}

void tst_SerialWindow::connectWithoutDevice_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("status");
    QTest::newRow("entry 0: no port used") << 0 << QString();
    QTest::newRow("entry 3: nothing plugged") << 3 << QStringLiteral("waiting for <devices>/ttyACM2");
    QTest::newRow("no entry chosen") << -1 << QStringLiteral("Cannot open port 'COM0'");
}

void tst_SerialWindow::connectWithoutDevice() {
    QFETCH(int, entry);
    QFETCH(QString, status);
    Gateway gateway;
    gateway.connectWith(entry);
    QVERIFY(!gateway.window->serialLink().isOpen());
    const auto *label = gateway.control<QLabel>("lblURL");
    status.replace(QStringLiteral("<devices>"), gateway.devices.path());
    QCOMPARE(label->text(), status);
    QCOMPARE(label->isHidden(), status.isEmpty());
    Lines log{"@TS@ Running without connection to COM port"};
    if (!status.isEmpty())
        log.append("@TS@ " + status.left(1).toUpper().toUtf8() + status.mid(1).toUtf8());
    QCOMPARE(gateway.log(), log);
    QVERIFY(gateway.errorBoxes.isEmpty());
}

// Connected before the board is there: it is opened when it comes, and Stop ends the wait.
void tst_SerialWindow::boardPluggedInAfterConnectIsOpened() {
    Gateway gateway;
    gateway.devices.unplug();
    gateway.connectWith(1);
    const QByteArray device = gateway.devices.devicePath(QStringLiteral("ttyACM0")).toUtf8();
    const auto *label = gateway.control<QLabel>("lblURL");
    QCOMPARE(label->text(), QString::fromUtf8("waiting for " + device));
    QVERIFY(!gateway.control<QPushButton>("btnStop")->isHidden() &&
            gateway.control<QPushButton>("btnStop")->isEnabled());

    QVERIFY(gateway.devices.plug(gateway.board));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.window->serialLink().isOpen(), kWaitMs);
    QCOMPARE(gateway.log(), (Lines{"@TS@ Running without connection to COM port",
                                   "@TS@ Waiting for " + device, "@TS@ Connected to " + device}));
    QCOMPARE(label->text(), QString());
    QVERIFY(gateway.board.send("A\r"));
    QTRY_COMPARE_WITH_TIMEOUT(gateway.log().last(), QByteArray("@TS@ A"), kWaitMs);

    gateway.control<QPushButton>("btnStop")->click();
    gateway.devices.unplug();
    gateway.connectWith(1);
    QVERIFY(gateway.window->serialLink().isReconnecting());
    gateway.control<QPushButton>("btnStop")->click();
    QVERIFY(!gateway.window->serialLink().isReconnecting());
    QCOMPARE(label->text(), QString());
    QVERIFY(gateway.errorBoxes.isEmpty());
}

void tst_SerialWindow::deviceLabelFollowsChoiceAndDevices() {
    Gateway gateway;
    auto *port = gateway.control<QComboBox>("cboPort");
    const auto *device = gateway.control<QLabel>("lblDevice");
    port->setCurrentIndex(1);
    // The tooltip holds the full path of the device, while the label adds whether it is there.
    // Gateway has plugged its board in as ttyACM0, so entry 1 is present from the start.
    QCOMPARE(device->toolTip(), gateway.devices.devicePath(QStringLiteral("ttyACM0")));
    QVERIFY2(device->text().endsWith(QStringLiteral("(present)")), qPrintable(device->text()));

    port->setCurrentIndex(2);
    QCOMPARE(device->toolTip(), gateway.devices.devicePath(QStringLiteral("ttyACM1")));
    QVERIFY2(device->text().endsWith(QStringLiteral("(absent)")), qPrintable(device->text()));
    PseudoTerminal second;
    QVERIFY(gateway.devices.plug(second, QStringLiteral("ttyACM1")));
    // Nothing touches the port box here. The label has to notice by itself that the device came,
    // and below that it went.
    QTRY_VERIFY2_WITH_TIMEOUT(device->text().endsWith(QStringLiteral("(present)")),
                              qPrintable(device->text()), kWaitMs);
    gateway.devices.unplug(QStringLiteral("ttyACM1"));
    QTRY_VERIFY2_WITH_TIMEOUT(device->text().endsWith(QStringLiteral("(absent)")), qPrintable(device->text()),
                              kWaitMs);

    port->setCurrentIndex(0);
    QCOMPARE(device->text(), QStringLiteral("(no port)"));
}

void tst_SerialWindow::deviceLabelKeepsTheDeviceNameOfALongPath() {
    Gateway gateway;
    const QString folder =
        gateway.devices.devicePath(u"a-folder-of-serial-devices/for-the-board-on-the-bench"_s);
    // The folder's name is made long on purpose, so that the path cannot fit into the label.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::link(gateway.board.slavePath(), folder + u"/ttyACM3"_s));
    // Set while the window is already running, so the folder has to be looked up anew when an
    // entry is chosen, not just once at the start.
    qputenv("BORVANE_GW_DEVICE_DIR", QFile::encodeName(folder));
    auto *port = gateway.control<QComboBox>("cboPort");
    const auto *device = gateway.control<QLabel>("lblDevice");
    for (const auto &[entry, shown] :
         {std::pair{4, u"ttyACM3 (present)"_s}, std::pair{5, u"ttyACM4 (absent)"_s}}) {
        port->setCurrentIndex(entry);
        // The path is shortened at its front: an ellipsis comes first, and the device name and its
        // state stay readable. For entry 4 the label ends in "/ttyACM3 (present)", as only that
        // link was made; entry 5 is absent.
        QVERIFY2(device->text().startsWith(u'\u2026') && device->text().endsWith(u'/' + shown),
                 qPrintable(device->text()));
        QVERIFY2(device->fontMetrics().horizontalAdvance(device->text()) <= device->width(),
                 qPrintable(device->text()));
        // section() keeps what stands before the first space, so "ttyACM3 (present)" gives the
        // name "ttyACM3" for the full path.
        QCOMPARE(device->toolTip(), folder + u'/' + shown.section(u' ', 0, 0));
    }
}

void tst_SerialWindow::deviceLabelNamesTheBoard_data() {
    QTest::addColumn<QByteArray>("boards");
    QTest::addColumn<QString>("stableName");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("tip");
    const QString stable = u"usb-Arduino_Uno_R3_8573-if00"_s;
    QTest::newRow("named board") << QByteArray("[ttyACM0]\nDescription=Uno R3\nSerialNumber=8573\n") << stable
                                 << u"ttyACM0: Uno R3 (present)"_s
                                 << u"<devices>/ttyACM0\nSerial number: 8573\nStable name: <stable>"_s;
    QTest::newRow("maker only, no serial number")
        << QByteArray("[ttyACM0]\nManufacturer=FTDI\n") << stable << u"ttyACM0: FTDI (present)"_s
        << u"<devices>/ttyACM0\nStable name: <stable>"_s;
    QTest::newRow("long name keeps its start")
        << QByteArray("[ttyACM0]\nDescription=Mega 2560 R3 with a very long product string indeed\n")
        << QString() << u"ttyACM0: Mega 2560\u2026 (present)"_s << u"<devices>/ttyACM0"_s;
    QTest::newRow("no USB identity") << QByteArray() << QString() << u"<devices>/ttyACM0 (present)"_s
                                     << u"<devices>/ttyACM0"_s;
}

void tst_SerialWindow::deviceLabelNamesTheBoard() {
    QFETCH(QByteArray, boards);
    QFETCH(QString, stableName);
    QFETCH(QString, shown);
    QFETCH(QString, tip);
    Gateway gateway;
    writeFileBytes(gateway.devices.devicePath(u"boards.ini"_s), boards);
    if (!stableName.isEmpty())
        QVERIFY(gateway.devices.linkStableName(stableName));
    auto *port = gateway.control<QComboBox>("cboPort");
    port->setCurrentIndex(2);
    port->setCurrentIndex(1);
    const auto *device = gateway.control<QLabel>("lblDevice");
    for (QString *text : {&shown, &tip}) {
        text->replace(u"<devices>"_s, gateway.devices.path());
        text->replace(u"<stable>"_s, gateway.devices.stableNamePath(stableName));
    }
    if (shown.contains(u'\u2026')) {
        QVERIFY2(device->text().startsWith(shown.section(u'\u2026', 0, 0).chopped(4)) &&
                     device->text().endsWith(u"\u2026 (present)"_s),
                 qPrintable(device->text()));
        QVERIFY(device->fontMetrics().horizontalAdvance(device->text()) <= device->width());
    } else if (shown.startsWith(u'/')) {
        QVERIFY2(device->text().endsWith(u"/ttyACM0 (present)"_s), qPrintable(device->text()));
    } else {
        QCOMPARE(device->text(), shown);
    }
    QCOMPARE(device->toolTip(), tip);
}

// A board that resets while its device is open comes back under the next name: the link follows
// it there, the list shows it, and the log says so once.
void tst_SerialWindow::boardRenumberedWhileConnectedIsFollowed() {
    Gateway gateway;
    const QString stableName = u"usb-Arduino_Uno_R3_8573-if00"_s;
    QVERIFY(gateway.devices.linkStableName(stableName));
    gateway.connectWith(1);
    QVERIFY(gateway.window->serialLink().isOpen());
    const QByteArray stablePath = QFile::encodeName(gateway.devices.stableNamePath(stableName));
    QVERIFY(readFileBytes(gateway.harness.settingsPath()).contains("\nPortId=" + stablePath + '\n'));

    gateway.board.close();
    PseudoTerminal renumbered;
    QVERIFY(gateway.devices.plug(renumbered, u"ttyACM1"_s));
    QVERIFY(gateway.devices.linkStableName(stableName, u"ttyACM1"_s));
    gateway.devices.unplug();
    const QByteArray second = gateway.devices.devicePath(u"ttyACM1"_s).toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT(gateway.log().contains("@TS@ Reconnected to " + second), kWaitMs);
    QCOMPARE(gateway.log().count("@TS@ " + stableName.toUtf8() + " is now " + second), 1);
    QCOMPARE(gateway.control<QComboBox>("cboPort")->currentIndex(), 2);
    QVERIFY(readFileBytes(gateway.harness.settingsPath()).contains("\nPort=1\n"));
    QVERIFY(renumbered.send("B\r"));
    QTRY_COMPARE_WITH_TIMEOUT(gateway.log().last(), QByteArray("@TS@ B"), kWaitMs);
    gateway.window->HandleParam("LED=1");
    QCOMPARE(renumbered.receive(5), QByteArray("LED=1"));
    QVERIFY(gateway.errorBoxes.isEmpty());
}

// The board remembered on the first entry is on the second device at this start.
void tst_SerialWindow::connectFollowsTheRememberedBoard() {
    DeviceFolder devices;
    PseudoTerminal board;
    QVERIFY(devices.plug(board, u"ttyACM1"_s));
    QVERIFY(devices.linkStableName(kUno, u"ttyACM1"_s));
    WindowHarness harness;
    writeFileBytes(harness.settingsPath(), "[User]\nPort=0\n" + portIdLine(devices, kUno));
    const TfrmMain &window = harness.start();
    harness.button("btnConnect")->click();
    QVERIFY(window.serialLink().isOpen());
    QCOMPARE(harness.cboPort()->currentIndex(), 2);
    QCOMPARE(harness.logTexts(), QList<QByteArray>{' ' + kUno.toUtf8() + " is now " +
                                                   QFile::encodeName(devices.devicePath(u"ttyACM1"_s))});
    QVERIFY(readFileBytes(harness.settingsPath()).startsWith("[User]\nPort=1\n"));
    QVERIFY(harness.errors.isEmpty());
}

void tst_SerialWindow::choosingAnEntryForgetsTheRememberedBoard_data() {
    QTest::addColumn<bool>("chosen");
    QTest::newRow("entry restored from the settings") << false;
    QTest::newRow("the same entry chosen in the list") << true;
}

// The remembered board is gone and another one is on the entry's device: it stays alone until the
// user chooses the entry, which makes the board on it the one remembered.
void tst_SerialWindow::choosingAnEntryForgetsTheRememberedBoard() {
    QFETCH(bool, chosen);
    DeviceFolder devices;
    PseudoTerminal other;
    QVERIFY(devices.plug(other));
    QVERIFY(devices.linkStableName(kOther));
    WindowHarness harness;
    writeFileBytes(harness.settingsPath(), "[User]\nPort=0\n" + portIdLine(devices, kUno));
    const TfrmMain &window = harness.start();
    if (chosen)
        Q_EMIT harness.cboPort()->activated(1);
    harness.button("btnConnect")->click();
    QCOMPARE(window.serialLink().isOpen(), chosen);
    const QByteArray settings = readFileBytes(harness.settingsPath());
    QVERIFY(settings.contains('\n' + portIdLine(devices, chosen ? kOther : kUno)));
    if (!chosen)
        QCOMPARE(harness.label("lblURL")->text(), u"waiting for "_s + kUno);
    QVERIFY(harness.errors.isEmpty());
}

void tst_SerialWindow::unpluggedBoardIsPickedUpAgain() {
    Gateway gateway;
    gateway.connectWith(1);
    const QByteArray device = gateway.devices.devicePath(QStringLiteral("ttyACM0")).toUtf8();
    QVERIFY(gateway.board.send("A\r"));
    QTRY_COMPARE_WITH_TIMEOUT(gateway.log(), Lines{"@TS@ A"}, kWaitMs);

    gateway.board.close();
    gateway.devices.unplug();
    // The whole log is compared, so the loss must be reported exactly once, although the link goes
    // on trying to reopen the device.
    QTRY_COMPARE_WITH_TIMEOUT(gateway.log(), (Lines{"@TS@ A", "@TS@ Connection to " + device + " lost"}),
                              kWaitMs);

    PseudoTerminal replugged;
    QVERIFY(gateway.devices.plug(replugged));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.log().contains("@TS@ Reconnected to " + device), kWaitMs);
    QVERIFY(replugged.send("B\r"));
    // The new terminal has the same name, so lines flow again without another click on Connect.
    QTRY_COMPARE_WITH_TIMEOUT(gateway.log().last(), QByteArray("@TS@ B"), kWaitMs);
    QVERIFY(gateway.errorBoxes.isEmpty());
    // Logging was off throughout: no data log file.
    QVERIFY(!QFile::exists(gateway.harness.filePath(QStringLiteral("borvane_gw.log"))));
}

void tst_SerialWindow::stopAndExitCloseTheLink_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("unplugFirst");
    QTest::newRow("Stop") << QStringLiteral("btnStop") << false;
    QTest::newRow("Stop while the board is unplugged") << QStringLiteral("btnStop") << true;
    QTest::newRow("Exit") << QStringLiteral("btnExt") << false;
    QTest::newRow("Exit while the board is unplugged") << QStringLiteral("btnExt") << true;
}

void tst_SerialWindow::stopAndExitCloseTheLink() {
    QFETCH(QString, button);
    QFETCH(bool, unplugFirst);
    Gateway gateway;
    gateway.connectWith(1);
    // The link is read again after the click, so the window object has to outlive Exit.
    const SerialLink &link = gateway.window->serialLink();
    QVERIFY(link.isOpen());
    if (unplugFirst) {
        gateway.board.close();
        // Closing the board without removing its name is enough to make the link lose it and start
        // reopening.
        QTRY_VERIFY_WITH_TIMEOUT(link.isReconnecting(), kWaitMs);
    }
    gateway.window->findChild<QPushButton *>(button)->click();
    QVERIFY(!link.isOpen());
    // A link that is reopening already reports that it is not open. Without this check, a Stop
    // that left the attempts running would pass; no event loop runs in between, so the click
    // itself has to end them.
    QVERIFY(!link.isReconnecting());
}

QTEST_MAIN(tst_SerialWindow)
#include "tst_serialwindow.moc"
