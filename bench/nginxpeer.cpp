/*
 * Runs an nginx that serves two fixed pages straight from its configuration, as a peer to measure
 * against. start() writes that configuration into the temporary folder, launches nginx on it and
 * returns once the port accepts connections. The process stays a child of this object, whose
 * destructor ends it before the folder is removed.
 */
#include "bench/nginxpeer.h"

#include "bench/loopbackport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace {

constexpr char kNginx[] = "/usr/sbin/nginx";
constexpr int kStartTimeout = 10000;        // ms
constexpr unsigned long kLookInterval = 10; // ms

// A quoted nginx string: nginx reads \" \\ \r \n in quotes.
QByteArray quoted(const QByteArray &text) {
    QByteArray out = "\"";
    for (const char c : text) {
        // The backslash goes in first and the character follows in the last branch below, so a
        // quote comes out as \" and a backslash as two.
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + '"';
}

} // namespace

NginxPeer::NginxPeer(const QByteArray &rootPage, const QByteArray &queryPage)
    : m_rootPage(rootPage)
    , m_queryPage(queryPage) {}

NginxPeer::~NginxPeer() {
    if (m_process.state() != QProcess::NotRunning) {
        // Asks nginx to end, so that the master process can stop its worker; killing is left for
        // one that has not ended within the default wait.
        m_process.terminate();
        if (!m_process.waitForFinished())
            m_process.kill();
    }
}

QString NginxPeer::start(quint16 port) {
    if (!QFile::exists(QString::fromLatin1(kNginx)))
        return QStringLiteral("%1 is missing (Debian package nginx-light)").arg(QString::fromLatin1(kNginx));
    m_port = port;
    const QByteArray prefix = QFile::encodeName(m_dir.path());
    // With the daemon off, nginx stays the process that was launched, so its state can be watched
    // and it can be terminated. Every path lies in the temporary folder, which keeps this instance
    // apart from an installed one and needs no root. The map sends an empty query string to the
    // root page and any other to the query page, so /?a=1 gets the second.
    const QByteArray config = "daemon off;\nmaster_process on;\nworker_processes 1;\npid " + prefix +
                              "/nginx.pid;\nerror_log " + prefix +
                              "/error.log;\n"
                              "events { worker_connections 1024; }\n"
                              "http {\n"
                              "  access_log off;\n"
                              "  keepalive_timeout 0;\n"
                              "  client_body_temp_path " +
                              prefix +
                              "/body;\n"
                              "  proxy_temp_path " +
                              prefix +
                              "/proxy;\n"
                              "  fastcgi_temp_path " +
                              prefix +
                              "/fastcgi;\n"
                              "  uwsgi_temp_path " +
                              prefix +
                              "/uwsgi;\n"
                              "  scgi_temp_path " +
                              prefix +
                              "/scgi;\n"
                              "  map $args $page { \"\" " +
                              quoted(m_rootPage) + "; default " + quoted(m_queryPage) +
                              "; }\n"
                              "  server {\n"
                              "    listen 127.0.0.1:" +
                              QByteArray::number(port) +
                              ";\n"
                              "    default_type text/html;\n"
                              "    location / { return 200 $page; }\n"
                              "  }\n"
                              "}\n";
    QFile file(m_dir.filePath(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return QStringLiteral("cannot write %1").arg(file.fileName());
    // Closing writes out what is still buffered; nginx must find the whole configuration when it
    // starts.
    file.close();

    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    // The error log is also given on the command line because nginx may have something to report
    // before it has read the configuration.
    m_process.start(QString::fromLatin1(kNginx),
                    {QStringLiteral("-p"), m_dir.path(), QStringLiteral("-e"),
                     m_dir.filePath(QStringLiteral("error.log")), QStringLiteral("-c"), file.fileName()});
    const QDeadlineTimer deadline(kStartTimeout);
    // A launched process does not yet listen, so readiness is tested by connecting, every 10 ms
    // for up to 10 s.
    while (!acceptsConnections(port)) {
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired())
            return QStringLiteral("nginx did not start; see %1/error.log").arg(m_dir.path());
        QThread::msleep(kLookInterval);
    }
    return {};
}
