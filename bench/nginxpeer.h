#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

// Debian's nginx with one worker process, in a folder of its own, on a loopback
// port of its own. It answers "/" with one fixed page and "/?" with another, and
// closes every connection after its reply, as the gateway does.
class NginxPeer final {
public:
    NginxPeer(const QByteArray &rootPage, const QByteArray &queryPage);
    ~NginxPeer();
    NginxPeer(const NginxPeer &) = delete;
    NginxPeer &operator=(const NginxPeer &) = delete;

    // An empty text when it runs, else why not.
    QString start(quint16 port);
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    QByteArray m_rootPage;
    QByteArray m_queryPage;
    quint16 m_port = 0;
    QProcess m_process;
};
