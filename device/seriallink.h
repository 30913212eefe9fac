#pragma once

#include "device/lineframer.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QSerialPort;
class QSocketNotifier;

// The gateway's view of the serial port to the board: 8N1, DTR and RTS on, no
// flow control, bytes passed through unchanged, received data framed in lines
// that end with the line end byte (the byte is part of the line). Everything
// runs on the thread that owns the link.
//
// A device that goes away while open (an unplugged board) closes the link,
// which then opens it again with the same settings every kReopenInterval
// until that works or close() is called. openOrWait() waits the same way for
// a device that does not open yet (a board plugged in after the start).
class SerialLink final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SerialLink)

public:
    static constexpr std::chrono::milliseconds kReopenInterval{2000};
    // The limits of drainTransmit().
    static constexpr std::chrono::milliseconds kDrainMargin{100};
    static constexpr std::chrono::milliseconds kDrainLimit{2000};
    static constexpr qint32 kFallbackBaudrate = 1200;

    explicit SerialLink(QObject *parent = nullptr);
    ~SerialLink() override;

    void setBaudrate(qint32 baudrate) { m_baudrate = baudrate; }
    void setPort(int portNumber) { m_port = portNumber; }
    // The board to follow (its stable name, see stablename.h), or none. While its link is there, every
    // open and reopen opens the device it leads to, moving the port number (portMoved()); while it is
    // gone, the port's device is not opened when it holds another board (another stable name), and
    // one without a stable name only from the second try on.
    void setPortId(const QString &stableName) { m_portId = stableName; }
    QString portId() const { return m_portId; }
    void setLineEnd(const QByteArray &lineEnd);
    void setLineMode(bool on);
    int port() const { return m_port; }
    // The device the port number opens, as messages name it.
    QString deviceName() const;
    // The device the port number opens; empty when it has none.
    QString devicePath() const;

    // False with errorString() "Cannot open port '<device>'" when the device cannot be opened,
    // followed by the system's reason when the device is there.
    bool open();
    // As open(), and when the device does not open now, the link goes on trying every
    // kReopenInterval, as after a loss, until it opens or close() is called.
    bool openOrWait();
    // Also ends the reopening after a lost device; no line event comes after it returns.
    void close();
    bool isOpen() const;
    // The link is waiting to open the device: it was lost, or openOrWait() did not open it yet.
    bool isReconnecting() const { return m_reopen.isActive(); }
    QString errorString() const { return m_errorString; }
    // While the link waits: "waiting for <device>" (or the followed board's name) while it is absent, else
    // errorString() of the last try, which says why it does not open. Empty otherwise.
    QString waitingText() const { return m_waitingText; }

    // Inside lineAvailable() only: the line it announces, taken out of the buffer.
    QByteArray readLine();
    // Received bytes that wait for their line end.
    qsizetype pendingBytes() const { return m_framer.pendingBytes(); }
    // Hands the bytes over for sending without waiting: what the device takes goes at once, the rest
    // as it makes room; -1 when the link is closed.
    qint64 write(const QByteArray &bytes);
    // The speed the open device reports for sending; 0 when it reports none or the link is closed.
    qint32 outputBaudrate() const;
    // Watches, without blocking, until the written bytes have left the port, at
    // most the time the line needs for them plus kDrainMargin, never more than
    // kDrainLimit and never past notAfter; what is still queued then is purged:
    // what the link holds and what the device says it holds, never what it took
    // without saying so. True when nothing is queued (or the link is closed):
    // there is nothing to watch. Otherwise transmitDrained() follows, also when
    // the link closes meanwhile; lines go on being announced during the watch.
    bool drainTransmit(QDeadlineTimer notAfter = QDeadlineTimer(QDeadlineTimer::Forever));
    bool isDraining() const { return m_drainCheck.isActive(); }

Q_SIGNALS:
    void lineAvailable();
    // The open device went away; the link is closed and reopening.
    void connectionLost();
    // The lost device was opened again.
    void connectionRestored();
    // The device opened, at once or after a wait.
    void opened();
    // The link opened, closed, began or ended a wait, or its waitingText() changed.
    void stateChanged();
    // The followed board is on another device now: port() is its port number.
    void portMoved();
    // The watch that drainTransmit() began is over; allLeft is false when it purged or the link closed.
    void transmitDrained(bool allLeft);

private:
    bool openDevice();
    bool followBoard();
    void closeDevice();
    void setWaitingText(const QString &text);
    QString waitingForText() const;
    // What the wait says after the last try: absent, or why it did not open.
    QString lastTryText() const;
    void readReceived();
    void announceLines();
    void deviceFailed();
    void reopen();
    void sendUnsent();
    void dropUnsent();
    void purgeTransmit();
    void checkDrain();
    void armDrainCheck();
    qint64 queuedInDevice() const;
    qint64 queuedForTransmit() const;

    qint32 m_baudrate = 115200;
    int m_port = 0;
    QString m_portId;
    // The port's device had no stable name at the last try while the followed board was gone.
    QString m_unnamedDevice;
    QString m_errorString;
    QString m_waitingText;
    // The wait began with a loss, not with openOrWait().
    bool m_lost = false;
    // The last try found no device at all.
    bool m_deviceAbsent = false;
    QSerialPort *m_device;
    LineFramer m_framer;
    QByteArray m_announced;
    // Bumped by every close, so an announcement loop sees that it must end.
    quint64 m_openCount = 0;
    bool m_announcing = false;
    QTimer m_reopen;
    // What the device has not taken yet, from m_unsentFrom on; written as it makes room.
    QByteArray m_unsent;
    qsizetype m_unsentFrom = 0;
    QSocketNotifier *m_writable = nullptr; // while open
    // Looks at the device's queue again while a drain is watched.
    QTimer m_drainCheck;
    QDeadlineTimer m_drainDeadline;
};
