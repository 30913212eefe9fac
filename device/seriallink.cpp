#include "device/seriallink.h"

#include "device/portdevice.h"

#include <QDeadlineTimer>
#include <QScopedValueRollback>
#include <QSerialPort>

#include <algorithm>

#include <poll.h>
#include <sys/ioctl.h>

namespace {

// A start bit, eight data bits and a stop bit.
constexpr qint64 kBitsPerByte = 10;
// How long a drain waits at most before it looks at the device's queue again.
constexpr qint64 kDrainSlice = 10; // ms

bool isDeviceLoss(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ReadError || error == QSerialPort::ResourceError ||
           error == QSerialPort::WriteError;
}

} // namespace

SerialLink::SerialLink(QObject *parent)
    : QObject(parent)
    , m_device(new QSerialPort(this)) {
    m_device->setDataBits(QSerialPort::Data8);
    m_device->setParity(QSerialPort::NoParity);
    m_device->setStopBits(QSerialPort::OneStop);
    m_device->setFlowControl(QSerialPort::NoFlowControl);
    m_reopen.setInterval(kReopenInterval);
    m_drainCheck.setSingleShot(true);
    m_drainCheck.setTimerType(Qt::PreciseTimer);

    connect(m_device, &QSerialPort::readyRead, this, &SerialLink::readReceived);
    connect(m_device, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // A lost device repeats its error without end: the first one closes the port.
        if (isDeviceLoss(error) && m_device->isOpen())
            deviceFailed();
    });
    connect(&m_reopen, &QTimer::timeout, this, &SerialLink::reopen);
    connect(&m_drainCheck, &QTimer::timeout, this, &SerialLink::checkDrain);
    // The bytes that Qt still holds leave in steps; the last one may end a drain at once.
    connect(m_device, &QSerialPort::bytesWritten, this, [this] {
        if (isDraining() && m_device->bytesToWrite() == 0)
            m_drainCheck.start(0);
    });
}

SerialLink::~SerialLink() {
    close();
}

void SerialLink::setLineEnd(const QByteArray &lineEnd) {
    m_framer.setLineEnd(lineEnd);
}

void SerialLink::setLineMode(bool on) {
    m_framer.setLineMode(on);
}

QString SerialLink::deviceName() const {
    return portDeviceName(m_port);
}

bool SerialLink::open() {
    if (isOpen())
        return true;
    m_reopen.stop();
    if (openDevice())
        return true;
    m_errorString = QStringLiteral("Cannot open port '%1'").arg(deviceName());
    return false;
}

bool SerialLink::openDevice() {
    const QString path = portDevicePath(m_port);
    if (path.isEmpty())
        return false;
    m_device->setPortName(path);
    if (!m_device->open(QIODevice::ReadWrite))
        return false;
    // Set only once open: a speed or line the device refuses (a pseudo-terminal
    // has no DTR or RTS) leaves it with what it had, and the port stays open.
    m_device->setBaudRate(m_baudrate, QSerialPort::AllDirections);
    m_device->setDataTerminalReady(true);
    m_device->setRequestToSend(true);
    return true;
}

void SerialLink::close() {
    m_reopen.stop();
    closeDevice();
}

void SerialLink::closeDevice() {
    ++m_openCount;
    // A drain being watched ends at the next turn of the event loop, not inside the close.
    if (isDraining())
        m_drainCheck.start(0);
    m_framer.clear();
    m_announced.clear();
    if (m_device->isOpen())
        m_device->close();
}

bool SerialLink::isOpen() const {
    return m_device->isOpen();
}

QByteArray SerialLink::readLine() {
    return std::exchange(m_announced, QByteArray());
}

qint64 SerialLink::write(const QByteArray &bytes) {
    if (!isOpen())
        return -1;
    const qint64 taken = m_device->write(bytes);
    // What the device takes now goes at once, not after whatever the event loop does next (a repaint, say).
    // Only when it has room: Qt takes a write into a full device for a lost one.
    pollfd room{int(m_device->handle()), POLLOUT, 0};
    if (::poll(&room, 1, 0) == 1 && room.revents == POLLOUT)
        m_device->flush();
    return taken;
}

void SerialLink::purgeTransmit() {
    if (isOpen())
        m_device->clear(QSerialPort::Output);
}

qint32 SerialLink::outputBaudrate() const {
    return isOpen() ? std::max(0, m_device->baudRate(QSerialPort::Output)) : 0;
}

bool SerialLink::drainTransmit(QDeadlineTimer notAfter) {
    if (!isOpen())
        return true;
    const qint64 queued = queuedForTransmit();
    if (queued == 0)
        return true;
    const qint32 reported = m_device->baudRate(QSerialPort::Output);
    const qint64 baudrate = reported > 0 ? reported : kFallbackBaudrate;
    const qint64 lineTime = queued * kBitsPerByte * 1000 / baudrate;
    m_drainDeadline = std::min(
        QDeadlineTimer(std::min(lineTime + kDrainMargin.count(), qint64(kDrainLimit.count()))), notAfter);
    armDrainCheck();
    return false;
}

void SerialLink::armDrainCheck() {
    m_drainCheck.start(int(std::clamp<qint64>(m_drainDeadline.remainingTime(), 0, kDrainSlice)));
}

void SerialLink::checkDrain() {
    bool allLeft = false;
    if (isOpen()) {
        allLeft = queuedForTransmit() == 0;
        if (!allLeft && !m_drainDeadline.hasExpired()) {
            armDrainCheck();
            return;
        }
        // Only what is still queued at the end is purged: a purge after the bytes
        // have left would throw away what a pseudo-terminal still holds.
        if (!allLeft)
            purgeTransmit();
    }
    m_drainCheck.stop();
    Q_EMIT transmitDrained(allLeft);
}

qint64 SerialLink::queuedForTransmit() const {
    int inDevice = 0;
    if (::ioctl(m_device->handle(), TIOCOUTQ, &inDevice) != 0)
        inDevice = 0;
    return m_device->bytesToWrite() + inDevice;
}

void SerialLink::readReceived() {
    m_framer.append(m_device->readAll());
    announceLines();
}

void SerialLink::announceLines() {
    // A nested arrival only fills the buffer; the running loop announces its lines in order.
    if (m_announcing)
        return;
    const QScopedValueRollback announcing(m_announcing, true);
    const quint64 openCount = m_openCount;
    while (openCount == m_openCount) {
        std::optional<QByteArray> line = m_framer.takeLine();
        if (!line)
            break;
        m_announced = std::move(*line);
        Q_EMIT lineAvailable();
        m_announced.clear();
    }
}

void SerialLink::deviceFailed() {
    closeDevice();
    m_reopen.start();
    Q_EMIT connectionLost();
}

void SerialLink::reopen() {
    if (!openDevice())
        return;
    m_reopen.stop();
    Q_EMIT connectionRestored();
}
