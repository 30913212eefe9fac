#pragma once

#include <QList>
#include <QSslError>
#include <QString>

// Status messages of a refused TLS connection, in words a user can act on.

// The refusal of a certificate: the first of its errors, for the host asked for.
QString certificateRefusalMessage(const QList<QSslError> &errors, const QString &host);

// A failed handshake, from Qt's text of it without OpenSSL's error codes.
QString handshakeFailureMessage(const QString &description);

QString handshakeTimedOutMessage();
