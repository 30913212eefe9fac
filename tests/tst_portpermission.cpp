#include "core/borvanegate.h"
#include "device/seriallink.h"
#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/rawhttpclient.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/timestampmask.h"
#include "tests/support/windowharness.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A board on the first device that its user may neither read nor write.
struct RefusedBoard {
    DeviceFolder devices;
    PseudoTerminal board;

    QString devicePath() const { return devices.devicePath(QStringLiteral("ttyACM0")); }
    // What the status label and the activity log say.
    QString refusal() const {
        return QStringLiteral("Cannot open port '%1': permission denied (the user needs to be in "
                              "the dialout group)")
            .arg(devicePath());
    }

    bool plugged() { return devices.plug(board) && setMode(0); }
    // As a udev rule or a chmod would.
    bool allow() { return setMode(0600); }

private:
    bool setMode(mode_t mode) const {
        return ::chmod(QFile::encodeName(board.slavePath()).constData(), mode) == 0;
    }
};

} // namespace

// A device the user may not open, the most common fault of a first day. Run as a user for whom file
// modes count (tests/unprivileged.sh).
class tst_PortPermission final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useCTimeFormat(); }
    void init();
    void refusedDeviceSaysWhyAndIsOpenedOnceAllowed();
    void programKeepsTryingARefusedDevice();
};

void tst_PortPermission::init() {
    if (::geteuid() == 0)
        QSKIP("root opens a device whatever its mode; run through tests/unprivileged.sh");
}

void tst_PortPermission::refusedDeviceSaysWhyAndIsOpenedOnceAllowed() {
    RefusedBoard refused;
    QVERIFY(refused.plugged());
    WindowHarness harness;
    TfrmMain &window = harness.start();
    harness.cboPort()->setCurrentIndex(1);
    harness.button("btnConnect")->click();

    const QString refusal = refused.refusal();
    QCOMPARE(harness.label("lblURL")->text(), refusal);
    QVERIFY(!harness.label("lblURL")->isHidden());
    QCOMPARE(harness.logTexts(),
             (QList<QByteArray>{" Running without connection to COM port", ' ' + refusal.toUtf8()}));
    QVERIFY(harness.errors.isEmpty());

    // Allowed now (a udev rule, a chmod): the wait opens it, and it works both ways.
    QVERIFY(refused.allow());
    QTRY_VERIFY_WITH_TIMEOUT(window.serialLink().isOpen(), kWaitMs);
    QCOMPARE(harness.logTexts().last(), " Connected to " + refused.devicePath().toUtf8());
    QCOMPARE(harness.label("lblURL")->text(), QString());
    window.HandleParam("LED=1");
    QCOMPARE(refused.board.receive(5), QByteArray("LED=1"));
    QVERIFY(refused.board.send("OK\r"));
    QTRY_COMPARE_WITH_TIMEOUT(harness.logTexts().last(), QByteArray(" OK"), kWaitMs);
}

// The real program started by the unit before the udev rule (or the chmod) let the user in.
void tst_PortPermission::programKeepsTryingARefusedDevice() {
    RefusedBoard refused;
    QVERIFY(refused.plugged());
    ProgramCopy program;
    QVERIFY(program.isValid());
    const quint16 serverPort = freeTcpPort();
    writeFileBytes(program.settingsPath(), "[User]\nPort=0\nAutoStart=1\nRunWebserver=1\nWebServerPort=" +
                                               QByteArray::number(serverPort) + "\n");
    QVERIFY(program.start());
    // The server runs once the automatic connect is through, and with it the refused open.
    QVERIFY(QTest::qWaitFor([&] { return RawHttpClient(serverPort).isConnected(); }, kWaitMs));
    QVERIFY(!program.holdsOpen(refused.board.slavePath()));
    // Offscreen, as the unit runs it, the reason reaches the journal before the user is let in.
    const QByteArray refusal = ' ' + refused.refusal().toUtf8();
    QVERIFY(QTest::qWaitFor([&] { return !program.standardErrorLinesWith(refusal).isEmpty(); }, kWaitMs));

    QVERIFY(refused.allow());
    QVERIFY(QTest::qWaitFor([&] { return program.holdsOpen(refused.board.slavePath()); }, kWaitMs));
    const QByteArray connected = " Connected to " + refused.devicePath().toUtf8();
    QVERIFY(QTest::qWaitFor([&] { return !program.standardErrorLinesWith(connected).isEmpty(); }, kWaitMs));
    QVERIFY2(program.standardErrorLinesWith(refusal).size() == 1, program.standardError().constData());
    QVERIFY(RawHttpClient::exchange(serverPort, "GET /?LED=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                .startsWith("HTTP/1.1 200 OK\r\n"));
    QCOMPARE(refused.board.receive(5), QByteArray("LED=1"));
}

QTEST_MAIN(tst_PortPermission)
#include "tst_portpermission.moc"
