#include "mqtt/tlscontextmaker.h"

#include "web/net/trustedauthorities.h"

#include <QThread>

TlsContextMaker::TlsContextMaker(QObject *parent)
    : QObject(parent) {}

TlsContextMaker::~TlsContextMaker() {
    if (m_thread)
        m_thread->wait();
}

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
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("mqtt tls context"));
    // No context: the making runs on the new thread as it starts, which then ends.
    connect(m_thread.get(), &QThread::started, [this, authorities] {
        m_made = std::make_unique<VerifiedTlsContext>(authorities);
        m_thread->quit();
    });
    // Queued to this object's thread, after the thread's last write.
    connect(m_thread.get(), &QThread::finished, this, &TlsContextMaker::takeContext);
    m_thread->start(QThread::LowPriority);
}

void TlsContextMaker::takeContext() {
    m_context = std::move(m_made);
    Q_EMIT ready();
}
