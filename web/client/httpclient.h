#pragma once

#include "web/client/httpanswerreader.h"
#include "web/client/httprequesttarget.h"
#include "web/client/tcpconnector.h"

#include <QAbstractSocket>
#include <QDeadlineTimer>
#include <QObject>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QHostInfo;
class QSslSocket;
class QTcpSocket;
class TcpResetProbe;
class TrustedAuthorities;

// Requests queued entries with an HTTP/1.1 GET, one at a time, on the thread
// that owns it and without blocking it; an https entry goes over verified TLS,
// and its request only once the handshake has accepted the certificate. An
// answer counts when its code is in the 200s and it names no Location;
// redirects are never followed. A connection is kept for a next entry with the
// same host, the same, explicitly named port and the same kind (TLS or plain),
// unless the answer asked to close it. It may live on a thread of its own.
class HttpClient final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HttpClient)

public:
    // How long the answer may keep us waiting for its next bytes.
    static constexpr std::chrono::milliseconds kAnswerTimeLimit{30000};
    // How long it may take in all from the sending of the request (from the start
    // of the handshake on a new TLS connection), so that a server that trickles
    // its bytes cannot hold the client for ever.
    static constexpr std::chrono::milliseconds kWholeAnswerTimeLimit{120000};
    // How long a TLS handshake may take, so that a server that never ends it holds
    // the queue for no longer than this.
    static constexpr std::chrono::milliseconds kHandshakeTimeLimit{10000};

    explicit HttpClient(std::chrono::milliseconds answerTimeLimit = kAnswerTimeLimit,
                        QObject *parent = nullptr);
    // Abandons a request under way and closes the connection; finished() does not follow.
    ~HttpClient() override;

    // For the next request: tests cannot wait kWholeAnswerTimeLimit.
    void setWholeAnswerTimeLimit(std::chrono::milliseconds limit) { m_wholeAnswerTimeLimit = limit; }
    void setHandshakeTimeLimit(std::chrono::milliseconds limit) { m_handshakeTimer.setInterval(limit); }
    // The authorities TLS connections trust, shared with the program's other
    // clients; without it the client loads its own at its first TLS connection.
    // Set before the first request.
    void setTrustedAuthorities(TrustedAuthorities *authorities) { m_authorities = authorities; }

    // Requests an entry; ends in one finished(). Not called again before that.
    void get(const QByteArray &entry);
    bool hasOpenConnection() const;

Q_SIGNALS:
    // The message tells why a request failed; empty on success.
    void finished(bool ok, const QString &message);

private:
    void openConnection();
    void hostResolved(const QHostInfo &info);
    void connectionOpened(int descriptor);
    void awaitAuthorities(QSslSocket *socket);
    void startHandshake(QSslSocket *socket);
    void certificateRefused(QSslSocket *socket, const QList<QSslError> &errors);
    void handshakeDone(QSslSocket *socket);
    void sendRequest();
    void readAnswer();
    // Both limits end the answer with "Read timed out."
    void startAnswerTimer();
    void socketFailed(QAbstractSocket::SocketError error);
    // Whether the connection may carry a next request.
    void answerComplete(bool connectionUsable);
    void releaseSocket();
    void closeConnection();
    void finish(bool ok, const QString &message);

    std::chrono::milliseconds m_answerTimeLimit;
    std::chrono::milliseconds m_wholeAnswerTimeLimit = kWholeAnswerTimeLimit;
    TcpConnector m_connector;
    QTimer m_answerTimer;
    QDeadlineTimer m_wholeAnswerDeadline;
    QTimer m_handshakeTimer;
    int m_lookupId = -1;
    TrustedAuthorities *m_authorities = nullptr;
    QMetaObject::Connection m_authoritiesWait;
    // Made once the authorities are there.
    std::optional<QSslConfiguration> m_tlsConfiguration;
    // Of the handshake under way, those that refused its certificate.
    QList<QSslError> m_refusals;

    bool m_busy = false;
    HttpRequestTarget m_request;
    HttpAnswerReader m_reader;

    // The connection of the last request: open, or ended by the server since
    // (no socket, and the message that a request on it meets).
    QTcpSocket *m_socket = nullptr; // a QSslSocket for TLS
    std::unique_ptr<TcpResetProbe> m_probe;
    quint64 m_ownEndpoint = 0;     // in OwnConnections::dispatcher()
    HttpRequestTarget m_openedFor; // the request it was opened for
    bool m_reusable = false;       // its last answer was read exactly to its end
    QString m_endedMessage;
};
