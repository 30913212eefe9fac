#pragma once

#include "base/backgroundjob.h"

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>

#include <atomic>

// What a verified TLS connection trusts: the system's authorities, then those of the
// PEM file that SSL_CERT_FILE names.
struct AuthorityList {
    QList<QSslCertificate> certificates;
    // SSL_CERT_FILE's path when its certificates are among them, else empty.
    QString filePath;
    // When SSL_CERT_FILE is set and gave no certificate: the activity log line that
    // says why (without the time stamp). Else empty.
    QString problem;
};

// Reads the system's authorities and exactly the regular file at authorityFile
// (empty: none); blocks for as long as that takes, so never on the main thread.
AuthorityList readTrustedAuthorities(const QString &authorityFile);

// The one load of the trusted authorities, on a thread of its own, for every TLS
// client of the program. Lives on the thread that made it, where ready() comes; once
// ready, isReady() and list() may be read on any thread.
class TrustedAuthorities final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrustedAuthorities)

public:
    explicit TrustedAuthorities(QObject *parent = nullptr);

    // Starts the load with SSL_CERT_FILE as it is now; later calls do nothing.
    void load();
    bool isReady() const { return m_ready.load(std::memory_order_acquire); }
    // Only once ready.
    const AuthorityList &list() const { return m_list; }

Q_SIGNALS:
    // Once, when the list is there; list().problem is the line to log, if any.
    void ready();

private:
    void takeList();

    AuthorityList m_list; // written by the load until it ends
    std::atomic<bool> m_ready = false;
    BackgroundJob m_load; // last: goes first, waiting for a load under way
};
