#pragma once

#include "base/backgroundjob.h"
#include "mqtt/verifiedtlscontext.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>

#include <memory>

class TrustedAuthorities;

// The one VerifiedTlsContext of a program run, made on a thread of its own once the
// trusted authorities are loaded: with thousands of them, filling its store takes
// seconds, which would stop the window, the serial port and the commands. Lives on
// the thread that made it, where ready() comes and the context is then used.
class TlsContextMaker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TlsContextMaker)

public:
    explicit TlsContextMaker(QObject *parent = nullptr);

    // Starts making it from the authorities (none: nothing is trusted) once they are
    // loaded; later calls do nothing.
    void make(const TrustedAuthorities *authorities);
    // Null until ready().
    VerifiedTlsContext *context() const { return m_context.get(); }

Q_SIGNALS:
    void ready();

private:
    void startMaking(const QList<QSslCertificate> &authorities);
    void takeContext();

    bool m_asked = false;
    std::unique_ptr<VerifiedTlsContext> m_made; // written by the making until it ends
    std::unique_ptr<VerifiedTlsContext> m_context;
    BackgroundJob m_making; // last: goes first, waiting for a making under way
};
