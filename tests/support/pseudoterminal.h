#pragma once

#include "tests/support/testwait.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QTemporaryDir>

#include <functional>

// A pseudo-terminal standing in for a board on a serial port: the test is the
// board on the master side, the link opens the slave through a DeviceFolder.
// Raw from the start, so every byte passes unchanged and nothing is echoed.
// The slave stays open here too, so the master keeps working while the link
// has it closed.
class PseudoTerminal final {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isOpen() const { return m_master >= 0; }
    const QString &slavePath() const { return m_slavePath; }
    int slaveFd() const { return m_slave; }
    // The board's side, non-blocking, for callers that wait on it themselves.
    int masterFd() const { return m_master; }

    // Sends as the board; events run while the terminal has no room. False when not all went.
    bool send(QByteArrayView bytes, int timeoutMs = kWaitMs);
    // What the board receives until count bytes are there or the time is up; events run meanwhile.
    QByteArray receive(qsizetype count, int timeoutMs = kWaitMs);
    // What the board receives up to and including the marker; what follows stays for the next call.
    QByteArray receiveThrough(QByteArrayView marker, int timeoutMs = kWaitMs);
    // Closes both sides, as when the board is unplugged.
    void close();

private:
    bool receiveUntil(const std::function<bool()> &done, int timeoutMs);

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QByteArray m_received;
};

// A temporary folder of serial devices, named by BORVANE_GW_DEVICE_DIR while it exists.
class DeviceFolder final {
public:
    DeviceFolder();
    ~DeviceFolder();
    DeviceFolder(const DeviceFolder &) = delete;
    DeviceFolder &operator=(const DeviceFolder &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString devicePath(const QString &name) const { return m_dir.filePath(name); }

    // The terminal's slave appears under the name, in place of what was there.
    bool plug(const PseudoTerminal &terminal, const QString &name = QStringLiteral("ttyACM0"));
    void unplug(const QString &name = QStringLiteral("ttyACM0"));

    // A board's stable name, as udev makes it: a relative link in serial/by-id to the device's name.
    QString stableNamePath(const QString &stableName) const;
    bool linkStableName(const QString &stableName, const QString &device = QStringLiteral("ttyACM0"));

private:
    QTemporaryDir m_dir;
};
