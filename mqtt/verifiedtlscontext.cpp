#include "mqtt/verifiedtlscontext.h"

#include "web/net/certificatehostname.h"

#include <QHostAddress>

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

QSslCertificate certificateOf(X509 *certificate) {
    const int size = i2d_X509(certificate, nullptr);
    QByteArray der(size > 0 ? size : 0, Qt::Uninitialized);
    auto *bytes = reinterpret_cast<unsigned char *>(der.data());
    if (size <= 0 || i2d_X509(certificate, &bytes) != size)
        return QSslCertificate();
    return QSslCertificate(der, QSsl::Der);
}

} // namespace

VerifiedTlsContext::VerifiedTlsContext(QByteArray host, const QList<QSslCertificate> &authorities)
    : m_host(std::move(host))
    , m_context(SSL_CTX_new(TLS_client_method())) {
    const QString hostText = QString::fromUtf8(m_host);
    if (QHostAddress(hostText).isNull())
        m_serverName = serverNameOfHost(hostText).toUtf8();
    if (!m_context)
        return;
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    X509_STORE *store = SSL_CTX_get_cert_store(m_context);
    for (const QSslCertificate &authority : authorities)
        X509_STORE_add_cert(store, static_cast<X509 *>(authority.handle()));
    SSL_CTX_set_app_data(m_context, this);
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, &VerifiedTlsContext::verifyPeer);
    SSL_CTX_set_info_callback(m_context, &VerifiedTlsContext::handshakeStarts);
}

VerifiedTlsContext::~VerifiedTlsContext() {
    SSL_CTX_free(m_context);
}

VerifiedTlsContext *VerifiedTlsContext::ofConnection(const SSL *ssl) {
    return static_cast<VerifiedTlsContext *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

int VerifiedTlsContext::verifyPeer(int chainVerified, X509_STORE_CTX *store) {
    const auto *ssl =
        static_cast<const SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    VerifiedTlsContext *self = ofConnection(ssl);
    if (!chainVerified) {
        self->m_failure = QStringLiteral("TLS: ") +
                          QString::fromUtf8(X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
        return 0;
    }
    if (X509_STORE_CTX_get_error_depth(store) != 0)
        return 1;
    const QString host = QString::fromUtf8(self->m_host);
    if (!certificateMatchesHost(certificateOf(X509_STORE_CTX_get_current_cert(store)), host)) {
        self->m_failure = QStringLiteral("TLS: the certificate is not issued for %1").arg(host);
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
    SSL_ctrl(const_cast<SSL *>(ssl), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name);
}
