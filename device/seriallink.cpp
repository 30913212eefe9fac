#include "device/seriallink.h"

#include "device/portdevice.h"
#include "device/stablename.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSerialPort>
#include <QSignalBlocker>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A start bit, eight data bits and a stop bit.
constexpr qint64 kBitsPerByte = 10;
// How long a drain waits at most before it looks at the device's queue again.
constexpr qint64 kDrainSlice = 10; // ms

bool isDeviceLoss(QSerialPort::SerialPortError error) {
    return error == QSerialPort::ReadError || error == QSerialPort::ResourceError ||
           error == QSerialPort::WriteError;
}

// The group that may use the device, for the hint of a refused open: the device's own group when
// it lets its members read and write, else the one Debian gives serial devices.
QString serialGroupOf(const struct stat &status) {
    if ((status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        if (const group *owner = ::getgrgid(status.st_gid))
            return QString::fromLocal8Bit(owner->gr_name);
    }
    return QStringLiteral("dialout");
}

// Why the device at path did not open, as a user can act on it; empty when it is not there.
QString openFailureReason(const QString &path, const QSerialPort &device) {
    const QByteArray file = QFile::encodeName(path);
    struct stat status {};
    if (::stat(file.constData(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    // The effective user decides, as it does for the open itself.
    if (::faccessat(AT_FDCWD, file.constData(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES)
        return QStringLiteral("permission denied (the user needs to be in the %1 group)")
            .arg(serialGroupOf(status));
    // Qt reports a device that another program holds (its lock file or exclusive use) as a
    // permission error; the device itself was allowed.
    if (device.error() == QSerialPort::PermissionError)
        return QStringLiteral("the device is busy (another program has it open)");
    return device.errorString();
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
}

SerialLink::~SerialLink() {
    // Whoever listens may be going too.
    blockSignals(true);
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

QString SerialLink::devicePath() const {
    return portDevicePath(m_port);
}

// False when the port's device must not be opened: the followed board is gone and another
// board is there, which would get its commands (and a reset from DTR).
bool SerialLink::followBoard() {
    if (m_portId.isEmpty())
        return true;
    const int followed = portOfStableName(m_portId);
    if (followed == 0) {
        const QString path = devicePath();
        const QString held = stableNameOf(path);
        if (!held.isEmpty())
            return held == m_portId;
        // udev links a new device's stable name a moment after the device appears: a device is
        // taken for one without a stable name only when it had none at the try before too.
        const QString unnamed = QFileInfo::exists(path) ? path : QString();
        return unnamed.isEmpty() || std::exchange(m_unnamedDevice, unnamed) == unnamed;
    }
    m_unnamedDevice.clear();
    if (followed != m_port) {
        m_port = followed;
        Q_EMIT portMoved();
    }
    return true;
}

bool SerialLink::open() {
    if (isOpen())
        return true;
    const bool waited = isReconnecting();
    m_reopen.stop();
    m_lost = false;
    m_waitingText.clear();
    m_unnamedDevice.clear();
    if (openDevice()) {
        Q_EMIT opened();
        Q_EMIT stateChanged();
        return true;
    }
    if (waited)
        Q_EMIT stateChanged();
    return false;
}

bool SerialLink::openOrWait() {
    if (open())
        return true;
    if (devicePath().isEmpty())
        return false;
    m_reopen.start();
    setWaitingText(lastTryText());
    return false;
}

QString SerialLink::waitingForText() const {
    return QStringLiteral("waiting for %1")
        .arg(m_portId.isEmpty() ? deviceName() : shownStableName(m_portId));
}

QString SerialLink::lastTryText() const {
    return m_deviceAbsent ? waitingForText() : m_errorString;
}

void SerialLink::setWaitingText(const QString &text) {
    m_waitingText = text;
    Q_EMIT stateChanged();
}

bool SerialLink::openDevice() {
    const bool allowed = followBoard();
    const QString path = devicePath();
    m_errorString = QStringLiteral("Cannot open port '%1'").arg(deviceName());
    m_deviceAbsent = true;
    if (path.isEmpty() || !allowed)
        return false;
    m_device->setPortName(path);
    if (!m_device->open(QIODevice::ReadWrite)) {
        const QString reason = openFailureReason(path, *m_device);
        m_deviceAbsent = reason.isEmpty();
        if (!m_deviceAbsent)
            m_errorString += QStringLiteral(": ") + reason;
        return false;
    }
    // Set only once open: a speed or line the device refuses (a pseudo-terminal
    // has no DTR or RTS) leaves it with what it had, and the port stays open.
    // A device that goes away meanwhile fails this try instead of being taken for
    // open: its loss, handled inside the open, would end the tries for good.
    {
        const QSignalBlocker quiet(m_device);
        m_device->setBaudRate(m_baudrate, QSerialPort::AllDirections);
        m_device->setDataTerminalReady(true);
        m_device->setRequestToSend(true);
    }
    if (isDeviceLoss(m_device->error())) {
        m_errorString += QStringLiteral(": ") + m_device->errorString();
        m_deviceAbsent = false;
        closeDevice();
        return false;
    }
    m_writable = new QSocketNotifier(m_device->handle(), QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &SerialLink::sendUnsent);
    return true;
}

void SerialLink::close() {
    const bool changes = isOpen() || isReconnecting();
    m_reopen.stop();
    m_lost = false;
    m_waitingText.clear();
    closeDevice();
    if (changes)
        Q_EMIT stateChanged();
}

void SerialLink::closeDevice() {
    ++m_openCount;
    // A drain being watched ends at the next turn of the event loop, not inside the close.
    if (isDraining())
        m_drainCheck.start(0);
    m_framer.clear();
    m_announced.clear();
    dropUnsent();
    // Later: a failed write closes the device from inside the notifier's own signal.
    if (m_writable)
        std::exchange(m_writable, nullptr)->deleteLater();
    if (m_device->isOpen())
        m_device->close();
}

bool SerialLink::isOpen() const {
    return m_device->isOpen();
}

QByteArray SerialLink::readLine() {
    return std::exchange(m_announced, QByteArray());
}

// The link keeps what the device has not taken itself rather than leave it to QSerialPort,
// whose only way to drop its buffer also flushes the device's.
qint64 SerialLink::write(const QByteArray &bytes) {
    if (!isOpen())
        return -1;
    m_unsent.append(bytes);
    sendUnsent();
    return bytes.size();
}

void SerialLink::sendUnsent() {
    while (m_unsentFrom < m_unsent.size()) {
        const ssize_t count = ::write(int(m_device->handle()), m_unsent.constData() + m_unsentFrom,
                                      size_t(m_unsent.size() - m_unsentFrom));
        if (count > 0) {
            m_unsentFrom += count;
        } else if (count == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            m_writable->setEnabled(true); // the rest when the device has room
            return;
        } else if (errno != EINTR) {
            deviceFailed();
            return;
        }
    }
    dropUnsent();
    // The last of a command's bytes may end its drain at once.
    if (isDraining())
        m_drainCheck.start(0);
}

void SerialLink::dropUnsent() {
    m_unsent.clear();
    m_unsentFrom = 0;
    if (m_writable)
        m_writable->setEnabled(false);
}

// What the device took stays sent: a purge must not reach the bytes of earlier commands, which
// counted as sent once it took them. A device that cannot say what it holds (a pseudo-terminal
// always reads 0) keeps all it took; one that can says only what this command left in it, as
// every earlier drain ended with an empty device or a purge.
void SerialLink::purgeTransmit() {
    dropUnsent();
    if (queuedInDevice() > 0)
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
        if (!allLeft)
            purgeTransmit();
    }
    m_drainCheck.stop();
    Q_EMIT transmitDrained(allLeft);
}

qint64 SerialLink::queuedInDevice() const {
    int inDevice = 0;
    if (::ioctl(m_device->handle(), TIOCOUTQ, &inDevice) != 0)
        inDevice = 0;
    return inDevice;
}

qint64 SerialLink::queuedForTransmit() const {
    return m_unsent.size() - m_unsentFrom + queuedInDevice();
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
    m_lost = true;
    Q_EMIT connectionLost();
    setWaitingText(waitingForText());
}

void SerialLink::reopen() {
    if (!openDevice()) {
        const QString text = lastTryText();
        if (text != m_waitingText)
            setWaitingText(text);
        return;
    }
    m_reopen.stop();
    m_waitingText.clear();
    Q_EMIT opened();
    if (std::exchange(m_lost, false))
        Q_EMIT connectionRestored();
    Q_EMIT stateChanged();
}
