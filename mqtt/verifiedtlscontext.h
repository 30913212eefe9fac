#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

struct ssl_ctx_st;

// An OpenSSL client context: TLS 1.2 or newer, the peer's chain verified against
// the given authorities, and its certificate checked with the program's host-name
// rule during the handshake, so that a refused peer is sent nothing. The host goes
// out as the server name (none for an address), whatever address the connection is
// made to. Filling the store costs the more, the more authorities (seconds for ten
// thousand), so one is made for all the connections of a program run, off the thread
// that uses it; the host is set for each broker on that thread.
class VerifiedTlsContext final {
public:
    explicit VerifiedTlsContext(const QList<QSslCertificate> &authorities);
    ~VerifiedTlsContext();
    VerifiedTlsContext(const VerifiedTlsContext &) = delete;
    VerifiedTlsContext &operator=(const VerifiedTlsContext &) = delete;

    // For the connections from now on.
    void setHost(const QByteArray &host);
    ssl_ctx_st *context() const { return m_context; }
    // Why the last peer was refused, "TLS: …"; empty while none was.
    const QString &failure() const { return m_failure; }
    void clearFailure() { m_failure.clear(); }

private:
    static int verifyPeer(int chainVerified, struct x509_store_ctx_st *store);
    static void handshakeStarts(const struct ssl_st *ssl, int where, int);
    static VerifiedTlsContext *ofConnection(const struct ssl_st *ssl);

    QByteArray m_host;
    QByteArray m_serverName;
    QString m_failure;
    ssl_ctx_st *m_context;
};
