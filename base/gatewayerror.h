#pragma once

#include <QString>

#include <exception>

// A failed step of an event handler. Thrown where the handler must end at the
// failing step; the handler guard turns it into the error box.
class GatewayError final : public std::exception {
public:
    explicit GatewayError(QString message)
        : m_message(std::move(message))
        , m_what(m_message.toUtf8()) {}

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};
