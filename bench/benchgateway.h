#pragma once

#include "tests/support/programcopy.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

class PseudoTerminal;

// Settings that connect automatically about a second after start.
struct AutoConnectSettings {
    int port = -1;             // stored list position: -1 is entry "0" (no serial port), 0 opens ttyACM0
    quint16 webServerPort = 0; // 0: web server off
    bool logFile = false;
    QByteArray baseUrl = "http://127.0.0.1:9/";
    QByteArray extraSections = {}; // whole sections after [User], "[Mqtt]\n…"

    QByteArray bytes() const;
};

// The real program for a benchmark: a copy in a folder of its own, started
// offscreen with the given settings, its error output passed through.
class BenchGateway final {
public:
    static constexpr int kStartTimeout = 20000; // ms

    explicit BenchGateway(const QString &program);

    bool start(const AutoConnectSettings &settings);
    // False when the web server does not answer in time (or the program ended).
    bool waitForWebServer(quint16 port);
    QString dataLogPath() const { return m_copy.filePath(QStringLiteral("borvane_gw.log")); }
    // Whether the data log's last entry comes to be the line in time; meanwhile runs between looks.
    // Only the end of the log is read, however long it has grown.
    bool waitForLastDataLogEntry(QByteArrayView line, int timeoutMs,
                                 const std::function<void()> &meanwhile = {});
    // With the data log on: the board sends a line now and then until the program has logged it,
    // which shows that the program has opened the board's terminal.
    bool waitUntilConnected(PseudoTerminal &board);
    qint64 pid() { return m_copy.process().processId(); }
    ProgramCopy &copy() { return m_copy; }

private:
    ProgramCopy m_copy;
};
