#include "tests/support/mosquittobroker.h"

#include "tests/support/rawhttpclient.h"
#include "tests/support/testcertificates.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"

#include <QTcpSocket>
#include <QTest>

#include <csignal>

#include <unistd.h>

namespace {

// The one certificate the test's own clients can verify; any other is meant to be refused.
bool isVerifiable(const QString &certificate) {
    return certificate == QStringLiteral("server");
}

quint16 freeTcpPortBesides(quint16 taken) {
    quint16 port = freeTcpPort();
    while (port == taken)
        port = freeTcpPort();
    return port;
}

} // namespace

MosquittoBroker::MosquittoBroker(const QString &certificate)
    : m_certificate(certificate)
    , m_port(freeTcpPort())
    , m_clientPort(certificate.isEmpty() || isVerifiable(certificate) ? m_port : freeTcpPortBesides(m_port)) {
    QByteArray config = "listener " + QByteArray::number(m_port) +
                        " 127.0.0.1\n"
                        "allow_anonymous true\n"
                        "persistence true\n"
                        "persistence_location " +
                        QFile::encodeName(m_dir.path()) +
                        "/\n"
                        "max_queued_messages 0\n"
                        "log_dest file " +
                        QFile::encodeName(m_dir.filePath(QStringLiteral("mosquitto.log"))) +
                        "\n"
                        "log_type error\n";
    // Run by root, it would change to a user that cannot reach the test's folder.
    if (::getuid() == 0)
        config += "user root\n";
    if (!certificate.isEmpty()) {
        const QString key = testCertificatePath(certificate).chopped(4) + QStringLiteral(".key");
        // So that it shows even the weak certificates that the gateway must refuse.
        config += "certfile " + QFile::encodeName(testCertificatePath(certificate)) + "\nkeyfile " +
                  QFile::encodeName(key) + "\nciphers DEFAULT@SECLEVEL=0\n";
    }
    // A certificate refused for its dates refuses every client: the test's own come in plain.
    if (m_clientPort != m_port)
        config += "listener " + QByteArray::number(m_clientPort) + " 127.0.0.1\n";
    writeFileBytes(m_dir.filePath(QStringLiteral("mosquitto.conf")), config);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

MosquittoBroker::~MosquittoBroker() {
    stop();
}

bool MosquittoBroker::start() {
    m_process.start(QStringLiteral("/usr/sbin/mosquitto"),
                    {QStringLiteral("-c"), m_dir.filePath(QStringLiteral("mosquitto.conf"))});
    if (!m_process.waitForStarted(kWaitMs))
        return false;
    // Both listeners, when the test's own clients have one of their own: the broker opens them one
    // after the other.
    const auto listening = [](quint16 port) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(1000);
    };
    return QTest::qWaitFor(
               [&] {
                   return m_process.state() != QProcess::Running ||
                          (listening(m_port) && listening(m_clientPort));
               },
               kWaitMs) &&
           m_process.state() == QProcess::Running;
}

bool MosquittoBroker::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return true;
    ::kill(pid_t(m_process.processId()), SIGTERM);
    return m_process.waitForFinished(kWaitMs);
}

QByteArray MosquittoBroker::url(const QByteArray &host) const {
    const QByteArray named = !host.isEmpty() ? host : m_certificate.isEmpty() ? "127.0.0.1" : "localhost";
    return (m_certificate.isEmpty() ? "mqtt://" : "mqtts://") + named + ':' + QByteArray::number(m_port);
}

QStringList MosquittoBroker::clientArguments() const {
    QStringList arguments{QStringLiteral("-p"), QString::number(m_clientPort)};
    if (m_clientPort != m_port || m_certificate.isEmpty())
        return arguments + QStringList{QStringLiteral("-h"), QStringLiteral("127.0.0.1")};
    return arguments + QStringList{QStringLiteral("-h"), QStringLiteral("localhost"),
                                   QStringLiteral("--cafile"),
                                   testCertificatePath(QStringLiteral("trusted-ca"))};
}
