/*
 * Sets up one OpenSSL client context whose static callbacks find their object through the
 * context's app data. When a handshake starts, handshakeStarts() puts in the server name that
 * setHost() worked out; while the chain is verified, verifyPeer() compares the peer's certificate
 * with the same host. A refusal leaves its message in m_failure. Host and failure are shared by
 * all connections of the context, so setHost() has to come before the handshake it is meant for.
 */
#include "mqtt/verifiedtlscontext.h"

#include "web/net/certificatefault.h"
#include "web/net/certificatehostname.h"

#include <QHostAddress>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Encodes twice, first for the length and then into the buffer. The second call advances the
// pointer it is given, hence the separate variable. A failed encoding gives a null certificate.
QSslCertificate certificateOf(X509 *certificate) {
    const int size = i2d_X509(certificate, nullptr);
    QByteArray der(size > 0 ? size : 0, Qt::Uninitialized);
    auto *bytes = reinterpret_cast<unsigned char *>(der.data());
    if (size <= 0 || i2d_X509(certificate, &bytes) != size)
        return QSslCertificate();
    return QSslCertificate(der, QSsl::Der);
}

// The chain's faults as the https side names them, so that both say the same.
CertificateFault faultOf(int verifyError) {
    switch (verifyError) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return CertificateFault::NotForHost;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CertificateFault::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CertificateFault::NotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return CertificateFault::UntrustedIssuer;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
        return CertificateFault::WeakKey;
    case X509_V_ERR_CA_MD_TOO_WEAK:
        return CertificateFault::WeakSignature;
    default:
        return CertificateFault::Other;
    }
}

} // namespace

VerifiedTlsContext::VerifiedTlsContext(const QList<QSslCertificate> &authorities)
    : m_context(SSL_CTX_new(TLS_client_method())) {
    if (!m_context)
        return;
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    X509_STORE *store = SSL_CTX_get_cert_store(m_context);
    // The store takes its own reference to each certificate, so the list need not outlive the
    // constructor.
    for (const QSslCertificate &authority : authorities)
        X509_STORE_add_cert(store, static_cast<X509 *>(authority.handle()));
    SSL_CTX_set_app_data(m_context, this);
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, &VerifiedTlsContext::verifyPeer);
    SSL_CTX_set_info_callback(m_context, &VerifiedTlsContext::handshakeStarts);
}

VerifiedTlsContext::~VerifiedTlsContext() {
    // Accepts the null left by a failed SSL_CTX_new(). The callbacks use this object, so it must
    // outlive the handshakes of its connections.
    SSL_CTX_free(m_context);
}

void VerifiedTlsContext::setHost(const QByteArray &host) {
    m_host = host;
    const QString hostText = QString::fromUtf8(m_host);
    m_serverName = QHostAddress(hostText).isNull() ? serverNameOfHost(hostText).toUtf8() : QByteArray();
}

VerifiedTlsContext *VerifiedTlsContext::ofConnection(const SSL *ssl) {
    return static_cast<VerifiedTlsContext *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

int VerifiedTlsContext::verifyPeer(int chainVerified, X509_STORE_CTX *store) {
    const auto *ssl =
        static_cast<const SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    // OpenSSL calls this for each certificate from the authority's end down to depth 0, the peer's
    // own. Only that last one has to match the host.
    if (chainVerified && X509_STORE_CTX_get_error_depth(store) != 0)
        return 1;
    VerifiedTlsContext *self = ofConnection(ssl);
    const QString host = QString::fromUtf8(self->m_host);
    // The certificate the fault was found in, or the peer's own.
    const QSslCertificate certificate = certificateOf(X509_STORE_CTX_get_current_cert(store));
    if (!chainVerified) {
        const int error = X509_STORE_CTX_get_error(store);
        self->m_failure = certificateFaultMessage(faultOf(error), certificate, host,
                                                  QString::fromUtf8(X509_verify_cert_error_string(error)));
        return 0;
    }
    if (!certificateMatchesHost(certificate, host)) {
        self->m_failure = certificateFaultMessage(CertificateFault::NotForHost, certificate, host, QString());
        // The chain itself was good, so without this the connection's verify result would not name
        // the mismatch.
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    return 1;
}

// libmosquitto names the address it connects to as the server; the broker is to see the host.
void VerifiedTlsContext::handshakeStarts(const SSL *ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    VerifiedTlsContext *self = ofConnection(ssl);
    void *name = self->m_serverName.isEmpty() ? nullptr : self->m_serverName.data();
    // The first handshake message is not written yet, so this still replaces the name set before;
    // null clears it and no server name is sent.
    SSL_ctrl(const_cast<SSL *>(ssl), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name);
}
