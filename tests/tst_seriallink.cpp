#include "device/portdevice.h"
#include "device/seriallink.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testwait.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <thread>

using Lines = QList<QByteArray>;

namespace {

// Entry "1" of the port list, the first device.
constexpr int kFirstPort = 2;

// A board on a pseudo-terminal and a link open to it.
struct Connection {
    // Members are destroyed in reverse order, so the link goes before the board and the folder.
    // The other way round, the open link would see its device vanish and take it for a lost
    // connection.
    DeviceFolder devices;
    PseudoTerminal board;
    SerialLink link;
    Lines lines;

    explicit Connection(qint32 baudrate = 115200) {
        // One readLine() is made for each signal. A read that brings two lines therefore has to
        // raise two signals, or the second line would be missing from the list.
        QObject::connect(&link, &SerialLink::lineAvailable, &link, [this] { lines.append(link.readLine()); });
        link.setBaudrate(baudrate);
        link.setPort(kFirstPort);
        link.setLineEnd("\r");
        link.setLineMode(true);
    }

    // The order matters: the device has to be plugged in under its name before the link tries to
    // open it. The first step that fails ends the chain.
    bool open() { return board.isOpen() && devices.plug(board) && link.open(); }
};

// Repeats a to z, so byte 25 is 'z' and byte 26 is 'a' again. It holds no CR, which would end a
// line, and no '#', which the drain test uses for its end marker.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

} // namespace

class tst_SerialLink final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void portDevices_data();
    void portDevices();
    void missingDeviceFailsToOpen_data();
    void missingDeviceFailsToOpen();
    void deliversLines_data();
    void deliversLines();
    void incompleteLineIsDroppedAtClose();
    void writePutsExactlyTheBytesOnTheLine();
    void drainWaitsForAReaderThatKeepsPace();
    void drainPurgesWhatIsLeftAtItsLimit();
    void closeEndsADrain();
    void lostDeviceIsOpenedAgain();
    void deviceLostWhileBytesWaitIsOpenedAgain();
    void closeEndsTheReopening();
    void deviceThatIsNotThereYetIsWaitedFor();
    void waitSaysWhyThePresentDeviceDoesNotOpen();
    void deviceNodeWithoutItsDriverSaysSo();
    void rememberedBoardIsFollowedAndNoOtherIsOpened();
};

// The rows sit at the edges of the name ranges: 1 to 16 are ttyACM0 to ttyACM15, 17 to 32 are
// ttyUSB0 to ttyUSB15, and ttyS starts at 33. Entry 50 is thus ttyS17, as 50 - 33 = 17.
void tst_SerialLink::portDevices_data() {
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("device");
    QTest::newRow("1") << 1 << QStringLiteral("ttyACM0");
    QTest::newRow("16") << 16 << QStringLiteral("ttyACM15");
    QTest::newRow("17") << 17 << QStringLiteral("ttyUSB0");
    QTest::newRow("32") << 32 << QStringLiteral("ttyUSB15");
    QTest::newRow("33") << 33 << QStringLiteral("ttyS0");
    QTest::newRow("50") << 50 << QStringLiteral("ttyS17");
}

void tst_SerialLink::portDevices() {
    QFETCH(int, entry);
    QFETCH(QString, device);
    {
        // While this object lives, device names resolve inside its folder; after the block they
        // resolve under /dev again. Port numbers are one above the list entry, so entry 17 asks
        // for port 18 and gets ttyUSB0.
        const DeviceFolder devices;
        QCOMPARE(portDevicePath(entry + 1), devices.devicePath(device));
    }
    QCOMPARE(portDevicePath(entry + 1), QStringLiteral("/dev/") + device);
}

void tst_SerialLink::missingDeviceFailsToOpen_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    // Port 4 is entry 3, hence ttyACM2. The folder's path is known only while the test runs, so
    // <devices> holds its place until then.
    QTest::newRow("entry 3, nothing plugged") << 4 << QStringLiteral("<devices>/ttyACM2");
    QTest::newRow("no entry chosen") << 0 << QStringLiteral("COM0");
}

void tst_SerialLink::missingDeviceFailsToOpen() {
    QFETCH(int, port);
    QFETCH(QString, device);
    const DeviceFolder devices;
    SerialLink link;
    link.setPort(port);
    QVERIFY(!link.open());
    QCOMPARE(link.errorString(), QStringLiteral("Cannot open port '%1'")
                                     .arg(device.replace(QStringLiteral("<devices>"), devices.path())));
    QVERIFY(!link.isOpen());
    QCOMPARE(link.write("LED=1"), -1);
}

void tst_SerialLink::deliversLines_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<Lines>("lines");
    // A line ends at CR and keeps it. The LF after it opens the next line, and the last LF stays
    // pending because no CR follows.
    QTest::newRow("CR LF line ends") << QByteArray("OK\r\nT=21\r\n") << Lines{"OK\r", "\nT=21\r"};
    QTest::newRow("two lines in one read") << QByteArray("A\rB\r") << Lines{"A\r", "B\r"};
    const QByteArray longLine = pattern(20000) + '\r';
    QTest::newRow("line longer than 8192 bytes") << longLine << Lines{longLine};
}

void tst_SerialLink::deliversLines() {
    QFETCH(QByteArray, sent);
    QFETCH(Lines, lines);
    Connection connection;
    QVERIFY(connection.open());
    QVERIFY(connection.board.send(sent));
    QTRY_COMPARE_WITH_TIMEOUT(connection.lines.size(), lines.size(), kWaitMs);
    QCOMPARE(connection.lines, lines);
}

void tst_SerialLink::incompleteLineIsDroppedAtClose() {
    Connection connection;
    QVERIFY(connection.open());
    QVERIFY(connection.board.send("abc"));
    // Waits until the link has really read the three bytes. Closing earlier would drop nothing and
    // the test would prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(connection.link.pendingBytes(), 3, kWaitMs);
    connection.link.close();
    QCoreApplication::processEvents();
    QVERIFY(connection.lines.isEmpty());

    QVERIFY(connection.link.open());
    // A lone CR must now come out as an empty line. Had "abc" survived the close, the line would
    // be "abc\r".
    QVERIFY(connection.board.send("\r"));
    QTRY_COMPARE_WITH_TIMEOUT(connection.lines, Lines{"\r"}, kWaitMs);
}

void tst_SerialLink::writePutsExactlyTheBytesOnTheLine() {
    Connection connection;
    QVERIFY(connection.open());
    QCOMPARE(connection.link.write("LED=1"), 5);
    QCOMPARE(connection.board.receive(5), QByteArray("LED=1"));
    // Whatever comes next on the line is the next write: no CR or LF was added.
    QCOMPARE(connection.link.write("#"), 1);
    QCOMPARE(connection.board.receive(1), QByteArray("#"));
}

// drainTransmit() returns true when there is nothing to wait for. Otherwise it returns false, and
// the outcome follows later in transmitDrained: true if the output went out, false if it was given
// up.
void tst_SerialLink::drainWaitsForAReaderThatKeepsPace() {
    Connection connection;
    QVERIFY(connection.open());
    QSignalSpy drained(&connection.link, &SerialLink::transmitDrained);
    // Nothing written: nothing to watch.
    QVERIFY(connection.link.drainTransmit());
    // A line from the board that is already waiting when the drain begins.
    QVERIFY(connection.board.send("R\r"));
    // Polling the terminal's slave side shows that the line has arrived there, while the link,
    // whose event loop has not run since, has not read it yet.
    pollfd waiting{connection.board.slaveFd(), POLLIN, 0};
    QCOMPARE(::poll(&waiting, 1, kWaitMs), 1);

    // Far more than a pseudo-terminal takes before its reader drains it.
    const QByteArray command = pattern(256 * 1024);
    QByteArray received;
    // The board is read on a thread of its own, because this thread has to run the event loop in
    // which the link sends. Until join() returns, received belongs to that thread.
    std::thread reader([&] { received = connection.board.receive(command.size()); });
    QCOMPARE(connection.link.write(command), command.size());
    QVERIFY(!connection.link.drainTransmit());
    QVERIFY(drained.wait(kWaitMs));
    reader.join();
    QCOMPARE(drained.takeFirst(), QVariantList{true});
    QCOMPARE(received.size(), command.size());
    QVERIFY(received == command);
    // The line that was waiting when the drain began must still be delivered; a drain touches only
    // the output.
    QTRY_COMPARE_WITH_TIMEOUT(connection.lines, Lines{"R\r"}, kWaitMs);
    QVERIFY(!connection.link.isDraining());
}

void tst_SerialLink::drainPurgesWhatIsLeftAtItsLimit() {
    // The speed bounds the wait: 64 KiB need about 160 ms at 4 Mbit/s.
    Connection connection(4000000);
    QVERIFY(connection.open());
    QSignalSpy drained(&connection.link, &SerialLink::transmitDrained);
    // Nobody reads the board during the drain, so it has to run into its limit. At 10 bits a byte,
    // 65536 bytes make 655360 bits, or 0.16 s at 4 Mbit/s; at the default 115200 it would be 5.7
    // s.
    const QByteArray command = pattern(64 * 1024);
    QCOMPARE(connection.link.write(command), command.size());
    QVERIFY(!connection.link.drainTransmit());
    QVERIFY(drained.wait(kWaitMs));
    QCOMPARE(drained.takeFirst(), QVariantList{false});

    // The marker goes out after the purge, so what the board receives before it is the part of the
    // command that got through. That part has to be shorter than the command and an unbroken start
    // of it.
    QCOMPARE(connection.link.write("#END"), 4);
    const QByteArray received = connection.board.receiveThrough("#END");
    QVERIFY(received.endsWith("#END"));
    const QByteArray sent = received.chopped(4);
    QVERIFY2(sent.size() < command.size(), QByteArray::number(sent.size()).constData());
    QVERIFY(command.startsWith(sent));
}

// A Stop or Exit while a drain is watched ends it, once, after the close.
void tst_SerialLink::closeEndsADrain() {
    Connection connection(4000000);
    QVERIFY(connection.open());
    QSignalSpy drained(&connection.link, &SerialLink::transmitDrained);
    QCOMPARE(connection.link.write(pattern(64 * 1024)), 64 * 1024);
    QVERIFY(!connection.link.drainTransmit());
    connection.link.close();
    // close() itself does not emit the signal; it comes from the event loop afterwards, so no
    // handler runs in the middle of the close.
    QVERIFY(drained.isEmpty());
    QVERIFY(drained.wait(kWaitMs));
    QCOMPARE(drained.takeFirst(), QVariantList{false});
    QVERIFY(!connection.link.isDraining());
    QVERIFY(connection.link.drainTransmit());
}

void tst_SerialLink::lostDeviceIsOpenedAgain() {
    Connection connection;
    QVERIFY(connection.open());
    QSignalSpy lost(&connection.link, &SerialLink::connectionLost);
    QSignalSpy restored(&connection.link, &SerialLink::connectionRestored);
    // "partial" has no CR and is still pending when the device goes. It must not be joined to the
    // first line after the reopening, which would give "partialB\r".
    QVERIFY(connection.board.send("A\rpartial"));
    QTRY_COMPARE_WITH_TIMEOUT(connection.lines, Lines{"A\r"}, kWaitMs);

    connection.board.close();
    // Removing the name as well leaves the link nothing to reopen until the new terminal is
    // plugged in under it.
    connection.devices.unplug();
    QVERIFY(lost.wait(kWaitMs));
    QVERIFY(!connection.link.isOpen());
    QVERIFY(connection.link.isReconnecting());
    QCOMPARE(connection.link.write("x"), -1);

    PseudoTerminal replugged;
    QVERIFY(connection.devices.plug(replugged));
    QVERIFY(restored.wait(kWaitMs));
    QVERIFY(connection.link.isOpen());
    QVERIFY(!connection.link.isReconnecting());
    // A whole outage counts as one loss, however many attempts the reopening took.
    QCOMPARE(lost.count(), 1);
    QVERIFY(replugged.send("B\r"));
    QTRY_COMPARE_WITH_TIMEOUT(connection.lines, (Lines{"A\r", "B\r"}), kWaitMs);
}

// The bytes the device had no room for are dropped with it; the next device gets only what comes next.
void tst_SerialLink::deviceLostWhileBytesWaitIsOpenedAgain() {
    Connection connection;
    QVERIFY(connection.open());
    QSignalSpy lost(&connection.link, &SerialLink::connectionLost);
    QSignalSpy restored(&connection.link, &SerialLink::connectionRestored);
    QCOMPARE(connection.link.write(pattern(256 * 1024)), 256 * 1024);
    connection.board.close();
    connection.devices.unplug();
    QVERIFY(lost.wait(kWaitMs));
    PseudoTerminal replugged;
    QVERIFY(connection.devices.plug(replugged));
    QVERIFY(restored.wait(kWaitMs));
    QCOMPARE(connection.link.write("#END"), 4);
    QCOMPARE(replugged.receiveThrough("#END"), QByteArray("#END"));
    QCOMPARE(lost.count(), 1);
}

void tst_SerialLink::closeEndsTheReopening() {
    Connection connection;
    QVERIFY(connection.open());
    QSignalSpy lost(&connection.link, &SerialLink::connectionLost);
    connection.board.close();
    QVERIFY(lost.wait(kWaitMs));
    QVERIFY(connection.link.isReconnecting());
    // A link that is waiting to reopen is not open, yet close() still has work to do: it must end
    // the attempts too.
    connection.link.close();
    QVERIFY(!connection.link.isReconnecting());
    QVERIFY(!connection.link.isOpen());
}

void tst_SerialLink::deviceThatIsNotThereYetIsWaitedFor() {
    Connection connection;
    QSignalSpy opened(&connection.link, &SerialLink::opened);
    QSignalSpy restored(&connection.link, &SerialLink::connectionRestored);
    QVERIFY(!connection.link.openOrWait());
    QVERIFY(connection.link.isReconnecting());
    const QString device = connection.devices.devicePath(QStringLiteral("ttyACM0"));
    QCOMPARE(connection.link.errorString(), QStringLiteral("Cannot open port '%1'").arg(device));
    QCOMPARE(connection.link.waitingText(), QStringLiteral("waiting for %1").arg(device));

    QVERIFY(connection.devices.plug(connection.board));
    QVERIFY(opened.wait(kWaitMs));
    QVERIFY(connection.link.isOpen());
    QVERIFY(!connection.link.isReconnecting());
    QCOMPARE(connection.link.waitingText(), QString());
    // Not a loss: nothing was restored.
    QCOMPARE(restored.count(), 0);
    QVERIFY(connection.board.send("A\r"));
    QTRY_COMPARE_WITH_TIMEOUT(connection.lines, Lines{"A\r"}, kWaitMs);
    QCOMPARE(connection.link.write("B"), 1);
    QCOMPARE(connection.board.receive(1), QByteArray("B"));

    // A device no entry names is not waited for.
    SerialLink nowhere;
    QVERIFY(!nowhere.openOrWait());
    QVERIFY(!nowhere.isReconnecting());
    QCOMPARE(nowhere.waitingText(), QString());
}

// Another program holds the device: the wait names the reason and opens it once it is free.
void tst_SerialLink::waitSaysWhyThePresentDeviceDoesNotOpen() {
    Connection connection;
    QVERIFY(connection.open());
    SerialLink second;
    second.setPort(kFirstPort);
    QSignalSpy changed(&second, &SerialLink::stateChanged);
    QVERIFY(!second.openOrWait());
    const QString busy =
        QStringLiteral("Cannot open port '%1': the device is busy (another program has it open)")
            .arg(connection.devices.devicePath(QStringLiteral("ttyACM0")));
    QCOMPARE(second.errorString(), busy);
    QCOMPARE(second.waitingText(), busy);
    QCOMPARE(changed.count(), 1);

    connection.link.close();
    QSignalSpy opened(&second, &SerialLink::opened);
    QVERIFY(opened.wait(kWaitMs));
    QCOMPARE(second.waitingText(), QString());
    second.close();
    QVERIFY(!second.isReconnecting());
}

// A node left without its driver (a board's driver unloaded): the system's reason, and the wait goes on.
void tst_SerialLink::deviceNodeWithoutItsDriverSaysSo() {
    const DeviceFolder devices;
    const QString device = devices.devicePath(QStringLiteral("ttyACM0"));
    // 240 is a major number for local use that no driver of this system claims.
    if (::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(240, 0)) != 0)
        QSKIP("making a device node needs root");
    SerialLink link;
    link.setPort(kFirstPort);
    QVERIFY(!link.openOrWait());
    QCOMPARE(link.waitingText(),
             QStringLiteral("Cannot open port '%1': No such device or address").arg(device));
    QVERIFY(link.isReconnecting());
}

// The remembered board is gone and another one is on the port's device: the link waits for the
// remembered one and opens it on whichever device it comes back.
void tst_SerialLink::rememberedBoardIsFollowedAndNoOtherIsOpened() {
    Connection connection;
    PseudoTerminal other;
    QVERIFY(connection.devices.plug(other));
    QVERIFY(connection.devices.linkStableName(QStringLiteral("usb-Other_Board_1-if00")));
    connection.link.setPortId(connection.devices.stableNamePath(QStringLiteral("usb-Uno_R3_7-if00")));
    QSignalSpy moved(&connection.link, &SerialLink::portMoved);
    QVERIFY(!connection.link.openOrWait());
    QCOMPARE(connection.link.waitingText(), QStringLiteral("waiting for usb-Uno_R3_7-if00"));

    QVERIFY(connection.devices.plug(connection.board, QStringLiteral("ttyACM1")));
    QVERIFY(
        connection.devices.linkStableName(QStringLiteral("usb-Uno_R3_7-if00"), QStringLiteral("ttyACM1")));
    QSignalSpy opened(&connection.link, &SerialLink::opened);
    QVERIFY(opened.wait(kWaitMs));
    QCOMPARE(moved.count(), 1);
    QCOMPARE(connection.link.port(), kFirstPort + 1);
    QCOMPARE(connection.link.write("LED=1"), 5);
    QCOMPARE(connection.board.receive(5), QByteArray("LED=1"));
    QCOMPARE(other.receive(1, 0), QByteArray());

    // A device without a stable name is opened by its port, remembered board or not; not at the
    // first try, since udev gives a new device its stable name a moment after the device.
    connection.link.close();
    QVERIFY(
        connection.devices.linkStableName(QStringLiteral("usb-Uno_R3_7-if00"), QStringLiteral("ttyACM9")));
    QVERIFY(QDir(connection.devices.devicePath(QStringLiteral("serial/by-id")))
                .remove(QStringLiteral("usb-Other_Board_1-if00")));
    connection.link.setPort(kFirstPort);
    QVERIFY(!connection.link.openOrWait());
    QCOMPARE(connection.link.waitingText(), QStringLiteral("waiting for usb-Uno_R3_7-if00"));
    QVERIFY(opened.wait(kWaitMs));
    QCOMPARE(connection.link.port(), kFirstPort);
    QCOMPARE(connection.link.write("X"), 1);
    QCOMPARE(other.receive(1), QByteArray("X"));
}

QTEST_GUILESS_MAIN(tst_SerialLink)
#include "tst_seriallink.moc"
