#include "mqtt/verifiedtlscontext.h"

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

// The system's authorities and those of the PEM file SSL_CERT_FILE names, as the https client trusts them.
QList<QSslCertificate> trustedAuthorities() {
    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    const QString authorityFile = qEnvironmentVariable("SSL_CERT_FILE");
    if (!authorityFile.isEmpty())
        authorities += QSslCertificate::fromPath(authorityFile, QSsl::Pem);
    return authorities;
}

void addToStore(X509_STORE *store, const QSslCertificate &certificate) {
    const QByteArray der = certificate.toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    if (X509 *x509 = d2i_X509(nullptr, &bytes, long(der.size()))) {
        X509_STORE_add_cert(store, x509);
        X509_free(x509);
    }
}

bool certificateIsFor(X509 *certificate, const QByteArray &host) {
    if (!QHostAddress(QString::fromLatin1(host)).isNull())
        return X509_check_ip_asc(certificate, host.constData(), 0) == 1;
    return X509_check_host(certificate, host.constData(), size_t(host.size()),
                           X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

} // namespace

VerifiedTlsContext::VerifiedTlsContext(QByteArray host)
    : m_host(std::move(host))
    , m_context(SSL_CTX_new(TLS_client_method())) {
    if (!m_context)
        return;
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    X509_STORE *store = SSL_CTX_get_cert_store(m_context);
    for (const QSslCertificate &authority : trustedAuthorities())
        addToStore(store, authority);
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
    if (!certificateIsFor(X509_STORE_CTX_get_current_cert(store), self->m_host)) {
        self->m_failure =
            QStringLiteral("TLS: the certificate is not for %1").arg(QString::fromUtf8(self->m_host));
        X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    return 1;
}

// The connection is made to an address that the host was looked up as; the
// server name the broker sees is the host itself, and none for an address.
void VerifiedTlsContext::handshakeStarts(const SSL *ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_START))
        return;
    const VerifiedTlsContext *self = ofConnection(ssl);
    const bool isAddress = !QHostAddress(QString::fromLatin1(self->m_host)).isNull();
    void *name = isAddress ? nullptr : const_cast<char *>(self->m_host.constData());
    SSL_ctrl(const_cast<SSL *>(ssl), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name);
}
