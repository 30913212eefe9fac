/*
 * The first make() leads to startMaking(), at once or when the authorities report ready; the job
 * fills m_made, then takeContext() hands it over to m_context and announces it.
 */
#include "mqtt/tlscontextmaker.h"

#include "web/net/trustedauthorities.h"

TlsContextMaker::TlsContextMaker(QObject *parent)
    : QObject(parent) {}

void TlsContextMaker::make(const TrustedAuthorities *authorities) {
    if (std::exchange(m_asked, true))
        return;
    if (!authorities) {
        startMaking({});
    } else if (authorities->isReady()) {
        startMaking(authorities->list().certificates);
    } else {
        connect(
            authorities, &TrustedAuthorities::ready, this,
            [this, authorities] { startMaking(authorities->list().certificates); }, Qt::SingleShotConnection);
    }
}

void TlsContextMaker::startMaking(const QList<QSslCertificate> &authorities) {
    // The list is captured by value, so the job does not depend on the caller's reference.
    m_making.start(
        QStringLiteral("mqtt tls context"),
        [this, authorities] { m_made = std::make_unique<VerifiedTlsContext>(authorities); }, this,
        [this] { takeContext(); });
}

void TlsContextMaker::takeContext() {
    // Moved before the signal, so context() is already set for whoever handles ready().
    m_context = std::move(m_made);
    Q_EMIT ready();
}
