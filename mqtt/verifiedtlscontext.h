#pragma once

#include <QByteArray>
#include <QString>

struct ssl_ctx_st;

// An OpenSSL client context for one connection to the host: TLS 1.2 or newer,
// the peer's chain verified against the system's authorities and those of
// SSL_CERT_FILE, and its certificate checked against the host during the
// handshake, so that a refused peer is sent nothing. The host goes out as the
// server name (not an address), whatever address the connection is made to.
class VerifiedTlsContext final {
public:
    explicit VerifiedTlsContext(QByteArray host);
    ~VerifiedTlsContext();
    VerifiedTlsContext(const VerifiedTlsContext &) = delete;
    VerifiedTlsContext &operator=(const VerifiedTlsContext &) = delete;

    ssl_ctx_st *context() const { return m_context; }
    // Why the peer was refused, "TLS: …"; empty while nothing was refused.
    const QString &failure() const { return m_failure; }

private:
    static int verifyPeer(int chainVerified, struct x509_store_ctx_st *store);
    static void handshakeStarts(const struct ssl_st *ssl, int where, int);
    static VerifiedTlsContext *ofConnection(const struct ssl_st *ssl);

    QByteArray m_host;
    QString m_failure;
    ssl_ctx_st *m_context;
};
