#include "web/client/httpclient.h"

#include "base/textutil.h"
#include "web/client/getrequest.h"
#include "web/client/tcpresetprobe.h"
#include "web/client/tlsmessage.h"
#include "web/client/verifiedtls.h"
#include "web/net/certificatehostname.h"
#include "web/net/hostaddress.h"
#include "web/net/ownconnections.h"
#include "web/net/socketerror.h"
#include "web/net/trustedauthorities.h"

#include <QHostInfo>
#include <QSslSocket>

#include <algorithm>
#include <cerrno>

namespace {

// QAbstractSocket keeps only the system's text of a failed read or write; the
// errno behind it is found again from that text.
int errnoOfSystemText(const QString &text) {
    // The lowest code with the same text wins. EIO stands in for a text that no code yields, so
    // the result is an error code in either case.
    constexpr int kLastErrno = 255;
    for (int code = 1; code <= kLastErrno; ++code) {
        if (qt_error_string(code) == text)
            return code;
    }
    return EIO;
}

bool isTlsFailure(QAbstractSocket::SocketError error) {
    return error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError ||
           error == QAbstractSocket::SslInvalidUserDataError;
}

} // namespace

HttpClient::HttpClient(std::chrono::milliseconds answerTimeLimit, QObject *parent)
    : QObject(parent)
    , m_answerTimeLimit(answerTimeLimit)
    , m_connector(this)
    , m_answerTimer(this)
    , m_handshakeTimer(this) {
    m_answerTimer.setSingleShot(true);
    connect(&m_answerTimer, &QTimer::timeout, this,
            [this] { finish(false, QStringLiteral("Read timed out.")); });
    m_handshakeTimer.setSingleShot(true);
    m_handshakeTimer.setInterval(kHandshakeTimeLimit);
    connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
        closeConnection();
        finish(false, handshakeTimedOutMessage());
    });
    connect(&m_connector, &TcpConnector::connected, this, &HttpClient::connectionOpened);
    connect(&m_connector, &TcpConnector::failed, this,
            [this](int errnoCode) { finish(false, socketErrorMessage(errnoCode)); });
}

HttpClient::~HttpClient() {
    // An id of -1 means that no lookup is running.
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    closeConnection();
}

bool HttpClient::hasOpenConnection() const {
    return m_socket != nullptr;
}

void HttpClient::get(const QByteArray &entry) {
    m_busy = true;
    const auto request = parseRequestEntry(entry);
    // Without a host finished() is emitted before get() returns, so callers must be ready for it
    // during the call.
    if (!request) {
        finish(false, QStringLiteral("No host in URL '%1'").arg(displayText(entry)));
        return;
    }
    m_request = *request;
    m_reader = HttpAnswerReader();
    if (m_reusable && mayReuseConnection(m_request, m_openedFor)) {
        if (m_socket) {
            // A kept connection skips connectionOpened(), where the deadline is otherwise set, so
            // each request on it gets a fresh one here.
            m_wholeAnswerDeadline.setRemainingTime(m_wholeAnswerTimeLimit);
            sendRequest();
            return;
        }
        // The server ended the kept connection meanwhile.
        const QString message = m_endedMessage;
        // Clears m_endedMessage, hence the copy above, and m_reusable, so the following request
        // opens a new connection instead of meeting the same message.
        closeConnection();
        finish(false, message);
        return;
    }
    closeConnection();
    openConnection();
}

void HttpClient::openConnection() {
    // Kept apart from m_request, which changes with each entry while the connection stays the one
    // opened for this host, port and kind.
    m_openedFor = m_request;
    if (const auto address = addressWithoutLookup(m_openedFor.host))
        m_connector.connectTo({*address}, m_openedFor.port);
    else
        m_lookupId = QHostInfo::lookupHost(displayText(m_openedFor.host), this, &HttpClient::hostResolved);
}

void HttpClient::hostResolved(const QHostInfo &info) {
    // Cleared first, so that the destructor does not abort a lookup that has already ended.
    m_lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        finish(false, nameLookupErrorMessage());
    else
        m_connector.connectTo(info.addresses(), m_openedFor.port);
}

void HttpClient::connectionOpened(int descriptor) {
    m_probe = std::make_unique<TcpResetProbe>(descriptor);
    // Before any byte goes out, so that our own server knows the request when it comes back to it.
    m_ownEndpoint = OwnConnections::dispatcher().add(descriptor);
    m_socket = m_openedFor.tls ? new QSslSocket(this) : new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpClient::readAnswer);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &HttpClient::socketFailed);
    if (!m_socket->setSocketDescriptor(descriptor)) {
        const QString message = socketErrorMessage(errnoOfSystemText(m_socket->errorString()));
        closeConnection();
        finish(false, message);
        return;
    }
    // The handshake counts as part of the wait for the answer.
    m_wholeAnswerDeadline.setRemainingTime(m_wholeAnswerTimeLimit);
    if (m_openedFor.tls)
        awaitAuthorities(static_cast<QSslSocket *>(m_socket));
    else
        sendRequest();
}

void HttpClient::awaitAuthorities(QSslSocket *socket) {
    if (!m_authorities) {
        m_authorities = new TrustedAuthorities(this);
        m_authorities->load();
    }
    // The first entries of a start wait while a large bundle loads; the limits run meanwhile.
    // Connected before the look, since the authorities may live on another thread.
    m_authoritiesWait = connect(m_authorities, &TrustedAuthorities::ready, this, [this, socket] {
        if (m_authoritiesWait && m_socket == socket) {
            disconnect(m_authoritiesWait);
            startHandshake(socket);
        }
    });
    if (m_authorities->isReady()) {
        disconnect(m_authoritiesWait);
        startHandshake(socket);
        return;
    }
    startAnswerTimer();
}

void HttpClient::startHandshake(QSslSocket *socket) {
    if (!m_tlsConfiguration)
        m_tlsConfiguration = verifiedTlsConfiguration(m_authorities->list().certificates);
    socket->setSslConfiguration(*m_tlsConfiguration);
    // The server name sent; Qt's check against it is replaced by ours.
    socket->setPeerVerifyName(serverNameOfHost(displayText(m_openedFor.host)));
    m_refusals.clear();
    connect(socket, &QSslSocket::sslErrors, this,
            [this, socket](const QList<QSslError> &errors) { certificateRefused(socket, errors); });
    // Emitted only once the certificate was accepted; a refusal comes as errorOccurred().
    connect(socket, &QSslSocket::encrypted, this, [this, socket] { handshakeDone(socket); });
    socket->startClientEncryption();
    // From the first handshake record on: Qt has filled the connection's certificate
    // store before, which takes seconds for a large bundle and is no wait for the server.
    if (m_busy && m_socket == socket) {
        startAnswerTimer();
        m_handshakeTimer.start();
    }
}

void HttpClient::certificateRefused(QSslSocket *socket, const QList<QSslError> &errors) {
    const QString host = displayText(m_openedFor.host);
    const bool nameMatches = certificateMatchesHost(socket->peerCertificate(), host);
    m_refusals.clear();
    for (const QSslError &error : errors) {
        if (error.error() != QSslError::HostNameMismatch)
            m_refusals.append(error);
    }
    // Behind the chain's faults, as they are the ones to mend first.
    if (!nameMatches)
        m_refusals.append(QSslError(QSslError::HostNameMismatch, socket->peerCertificate()));
    if (m_refusals.isEmpty())
        socket->ignoreSslErrors();
}

void HttpClient::handshakeDone(QSslSocket *socket) {
    m_handshakeTimer.stop();
    if (!m_busy)
        return;
    // Qt found no fault where its name rule accepts more than ours.
    const QString host = displayText(m_openedFor.host);
    if (!certificateMatchesHost(socket->peerCertificate(), host)) {
        closeConnection();
        finish(false, certificateRefusalMessage({QSslError(QSslError::HostNameMismatch)}, host));
        return;
    }
    sendRequest();
}

void HttpClient::sendRequest() {
    m_reusable = false; // until this answer has been read to its end
    m_socket->write(getRequestBytes(m_request));
    startAnswerTimer();
}

void HttpClient::startAnswerTimer() {
    // Each wait is the shorter of the two limits: with 30 s per wait and 110 s of 120 s used up,
    // the timer runs for 10 s. Rounding up keeps a rest below one millisecond from becoming zero
    // early.
    const auto wholeAnswerLeft =
        std::chrono::ceil<std::chrono::milliseconds>(m_wholeAnswerDeadline.remainingTimeAsDuration());
    m_answerTimer.start(std::min(m_answerTimeLimit, wholeAnswerLeft));
}

void HttpClient::readAnswer() {
    const QByteArray bytes = m_socket->readAll();
    if (!m_busy) {
        // Bytes nobody asked for: later answers would no longer match their requests.
        m_reusable = false;
        return;
    }
    if (bytes.isEmpty())
        return;
    startAnswerTimer();
    const HttpAnswerReader::Step step = m_reader.read(bytes);
    // Bytes left over after the answer belong to no request, so they rule out reuse just as a
    // connection no longer open does.
    if (step.progress == HttpAnswerReader::Progress::Complete)
        answerComplete(step.consumed == bytes.size() && m_socket->state() == QAbstractSocket::ConnectedState);
    else if (step.progress == HttpAnswerReader::Progress::Failed)
        finish(false, m_reader.failure());
}

void HttpClient::socketFailed(QAbstractSocket::SocketError error) {
    const bool closedByPeer = error == QAbstractSocket::RemoteHostClosedError;
    const bool orderlyClose = closedByPeer && !m_probe->wasReset();
    if (m_busy && orderlyClose && m_reader.closed() == HttpAnswerReader::Progress::Complete) {
        answerComplete(false);
        return;
    }
    const QString message = !m_refusals.isEmpty()
                                ? certificateRefusalMessage(m_refusals, displayText(m_openedFor.host))
                            : isTlsFailure(error) ? handshakeFailureMessage(m_socket->errorString())
                            : orderlyClose        ? connectionClosedGracefullyMessage()
                            : closedByPeer        ? socketErrorMessage(ECONNRESET)
                                           : socketErrorMessage(errnoOfSystemText(m_socket->errorString()));
    if (m_busy) {
        closeConnection();
        finish(false, message);
    } else {
        // Kept for the request that would have used the connection.
        releaseSocket();
        m_endedMessage = message;
    }
}

void HttpClient::answerComplete(bool connectionUsable) {
    const HttpAnswer &answer = m_reader.answer();
    const bool ok = answer.succeeded();
    if (!connectionUsable || (ok && !answer.keepsConnection()))
        closeConnection();
    else
        m_reusable = true;
    // An answer that names a Location fails even with code 200, and its message is then the plain
    // status text, such as "200 OK".
    finish(ok, ok ? QString() : displayText(answer.statusText));
}

void HttpClient::releaseSocket() {
    m_handshakeTimer.stop();
    disconnect(m_authoritiesWait);
    m_refusals.clear();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    OwnConnections::dispatcher().remove(m_ownEndpoint);
    m_ownEndpoint = 0;
    m_probe.reset();
}

void HttpClient::closeConnection() {
    releaseSocket();
    m_reusable = false;
    m_endedMessage.clear();
}

void HttpClient::finish(bool ok, const QString &message) {
    m_answerTimer.stop();
    m_handshakeTimer.stop();
    m_busy = false;
    Q_EMIT finished(ok, message);
}
