#include "tests/support/pseudoterminal.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The wait is cut into slices because poll() does not wake for Qt events.
constexpr int kPollSlice = 5; // ms between looks at the event loop

void waitFor(int fd, short events, const QDeadlineTimer &deadline) {
    QCoreApplication::processEvents();
    pollfd watched{fd, events, 0};
    ::poll(&watched, 1, int(std::min<qint64>(deadline.remainingTime(), kPollSlice)));
}

} // namespace

PseudoTerminal::PseudoTerminal() {
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    // The raw settings go in as the slave is opened, so there is no moment at which it would echo
    // or translate bytes.
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_master = m_slave = -1;
        return;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    m_slavePath = QFile::decodeName(name);
}

PseudoTerminal::~PseudoTerminal() {
    close();
}

void PseudoTerminal::close() {
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    // Back at -1, so a second close(), such as the destructor's, does nothing.
    m_master = m_slave = -1;
}

bool PseudoTerminal::send(QByteArrayView bytes, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!bytes.isEmpty() && isOpen()) {
        // The terminal may take only part of the bytes; the rest is sliced off and tried again. A
        // full terminal reports EAGAIN, which leads to the wait below.
        const ssize_t written = ::write(m_master, bytes.data(), std::size_t(bytes.size()));
        if (written > 0)
            bytes = bytes.sliced(written);
        else if (written < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        else if (deadline.hasExpired())
            return false;
        else
            waitFor(m_master, POLLOUT, deadline);
    }
    return bytes.isEmpty();
}

// Reads into m_received until done() holds. A failed read of whatever kind is treated as nothing
// there yet, and ends at the deadline.
bool PseudoTerminal::receiveUntil(const std::function<bool()> &done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    char buffer[65536];
    // done() comes first, so bytes left over from an earlier call can satisfy this one without a
    // read. isOpen() is asked anew because the events run while waiting may close the terminal.
    while (!done() && isOpen()) {
        const ssize_t got = ::read(m_master, buffer, sizeof buffer);
        if (got > 0)
            m_received.append(buffer, got);
        else if (deadline.hasExpired())
            return false;
        else
            waitFor(m_master, POLLIN, deadline);
    }
    return done();
}

QByteArray PseudoTerminal::receive(qsizetype count, int timeoutMs) {
    receiveUntil([&] { return m_received.size() >= count; }, timeoutMs);
    // With "abcde" gathered and a count of 3, "abc" is returned and "de" stays. When the time is
    // up, the fewer bytes there are returned and removed.
    const QByteArray taken = m_received.left(count);
    m_received.remove(0, taken.size());
    return taken;
}

QByteArray PseudoTerminal::receiveThrough(QByteArrayView marker, int timeoutMs) {
    qsizetype end = -1;
    receiveUntil(
        [&] {
            end = m_received.indexOf(marker);
            return end >= 0;
        },
        timeoutMs);
    // For the marker "\r\n" in "OK\r\nNext", end is 2 and 2 + 2 = 4 bytes are taken, leaving
    // "Next". Without the marker everything gathered is taken.
    const QByteArray taken = m_received.left(end < 0 ? m_received.size() : end + marker.size());
    m_received.remove(0, taken.size());
    return taken;
}

// The variable belongs to the whole process, so two of these folders should not exist at once: the
// later one takes over, and the first to go unsets it for both.
DeviceFolder::DeviceFolder() {
    qputenv("BORVANE_GW_DEVICE_DIR", QFile::encodeName(m_dir.path()));
}

DeviceFolder::~DeviceFolder() {
    qunsetenv("BORVANE_GW_DEVICE_DIR");
}

namespace {

// Linked beside and renamed over, so the name never points nowhere in between.
bool replaceLink(const QString &target, const QString &link) {
    const QString fresh = link + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::link(target, fresh) &&
           ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(link).constData()) == 0;
}

} // namespace

bool DeviceFolder::plug(const PseudoTerminal &terminal, const QString &name) {
    return replaceLink(terminal.slavePath(), devicePath(name));
}

QString DeviceFolder::stableNamePath(const QString &stableName) const {
    return devicePath(QStringLiteral("serial/by-id/") + stableName);
}

bool DeviceFolder::linkStableName(const QString &stableName, const QString &device) {
    return QDir().mkpath(devicePath(QStringLiteral("serial/by-id"))) &&
           replaceLink(QStringLiteral("../../") + device, stableNamePath(stableName));
}

void DeviceFolder::unplug(const QString &name) {
    QFile::remove(devicePath(name));
}
