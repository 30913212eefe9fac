/*
 * Starts a private copy of the program with written settings and watches it from outside, through
 * its web port and its data log. start must succeed before the waits make sense, and
 * waitUntilConnected also needs logFile set, as it looks for its own line in the log. The waits
 * poll, sleeping kLookInterval between looks.
 */
#include "bench/benchgateway.h"

#include "bench/loopbackport.h"
#include "tests/support/pseudoterminal.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace {

constexpr unsigned long kLookInterval = 10; // ms

} // namespace

QByteArray AutoConnectSettings::bytes() const {
    // Port 0 switches the web server off, yet WebServerPort is still written, as 8080.
    return "[User]\nPort=" + QByteArray::number(port) + "\nBaud=115200\nBaseURL=" + baseUrl +
           "\nAutoStart=1\nRunWebserver=" + (webServerPort ? "1" : "0") +
           "\nLogFile=" + (logFile ? "1" : "0") +
           "\nWebServerPort=" + QByteArray::number(webServerPort ? webServerPort : 8080) + "\n" +
           extraSections;
}

BenchGateway::BenchGateway(const QString &program)
    : m_copy(program) {}

bool BenchGateway::start(const AutoConnectSettings &settings) {
    QFile file(m_copy.settingsPath());
    if (!m_copy.isValid() || !file.open(QIODevice::WriteOnly) || file.write(settings.bytes()) < 0)
        return false;
    // Closing flushes the settings to disk before the program starts and reads them.
    file.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_copy.process().setProcessEnvironment(environment);
    m_copy.process().setProcessChannelMode(QProcess::ForwardedErrorChannel);
    return m_copy.start();
}

bool BenchGateway::waitForWebServer(quint16 port) {
    const QDeadlineTimer deadline(kStartTimeout);
    while (!acceptsConnections(port)) {
        // A program that has ended cannot answer any more, so the wait stops early.
        if (deadline.hasExpired() || m_copy.process().state() != QProcess::Running)
            return false;
        QThread::msleep(kLookInterval);
    }
    return true;
}

bool BenchGateway::waitForLastDataLogEntry(QByteArrayView line, int timeoutMs,
                                           const std::function<void()> &meanwhile) {
    const QByteArray entryEnd = ": " + line.toByteArray() + "\r\n";
    const QDeadlineTimer deadline(timeoutMs);
    QFile file(dataLogPath());
    while (!deadline.hasExpired()) {
        // Opening is tried again at each look, since the log may not exist yet.
        if (file.isOpen() || file.open(QIODevice::ReadOnly)) {
            // A log shorter than the entry is read from 0 instead of a negative position.
            file.seek(std::max<qint64>(0, file.size() - entryEnd.size()));
            if (file.readAll() == entryEnd)
                return true;
        }
        if (meanwhile)
            meanwhile();
        QThread::msleep(kLookInterval);
    }
    return false;
}

bool BenchGateway::waitUntilConnected(PseudoTerminal &board) {
    return waitForLastDataLogEntry("ready\r", kStartTimeout, [&board] { board.send("ready\r"); });
}
