#pragma once

#include "device/lineframer.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class QSerialPort;

// The gateway's view of the serial port to the board: 8N1, DTR and RTS on, no
// flow control, bytes passed through unchanged, received data framed in lines
// that end with the line end byte (the byte is part of the line). Everything
// runs on the thread that owns the link.
//
// A device that goes away while open (an unplugged board) closes the link,
// which then opens it again with the same settings every kReopenInterval
// until that works or close() is called.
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
    void setLineEnd(const QByteArray &lineEnd);
    void setLineMode(bool on);
    int port() const { return m_port; }
    // The device the port number opens, as messages name it.
    QString deviceName() const;

    // False with errorString() "Cannot open port '<device>'" when the device cannot be opened.
    bool open();
    // Also ends the reopening after a lost device; no line event comes after it returns.
    void close();
    bool isOpen() const;
    // The device was lost and the link is waiting to open it again.
    bool isReconnecting() const { return m_reopen.isActive(); }
    QString errorString() const { return m_errorString; }

    // Inside lineAvailable() only: the line it announces, taken out of the buffer.
    QByteArray readLine();
    // Received bytes that wait for their line end.
    qsizetype pendingBytes() const { return m_framer.pendingBytes(); }
    // Hands the bytes over for sending without waiting: what the device takes goes at once, the rest
    // as it makes room; -1 when the link is closed.
    qint64 write(const QByteArray &bytes);
    void purgeTransmit();
    // The speed the open device reports for sending; 0 when it reports none or the link is closed.
    qint32 outputBaudrate() const;
    // Watches, without blocking, until the written bytes have left the port, at
    // most the time the line needs for them plus kDrainMargin, never more than
    // kDrainLimit and never past notAfter; what is still queued then is purged.
    // True when nothing is queued (or the link is closed): there is nothing to
    // watch. Otherwise transmitDrained() follows, also when the link closes
    // meanwhile; lines go on being announced during the watch.
    bool drainTransmit(QDeadlineTimer notAfter = QDeadlineTimer(QDeadlineTimer::Forever));
    bool isDraining() const { return m_drainCheck.isActive(); }

Q_SIGNALS:
    void lineAvailable();
    // The open device went away; the link is closed and reopening.
    void connectionLost();
    // The lost device was opened again.
    void connectionRestored();
    // The watch that drainTransmit() began is over; allLeft is false when it purged or the link closed.
    void transmitDrained(bool allLeft);

private:
    bool openDevice();
    void closeDevice();
    void readReceived();
    void announceLines();
    void deviceFailed();
    void reopen();
    void checkDrain();
    void armDrainCheck();
    qint64 queuedForTransmit() const;

    qint32 m_baudrate = 115200;
    int m_port = 0;
    QString m_errorString;
    QSerialPort *m_device;
    LineFramer m_framer;
    QByteArray m_announced;
    // Bumped by every close, so an announcement loop sees that it must end.
    quint64 m_openCount = 0;
    bool m_announcing = false;
    QTimer m_reopen;
    // Looks at the device's queue again while a drain is watched.
    QTimer m_drainCheck;
    QDeadlineTimer m_drainDeadline;
};
