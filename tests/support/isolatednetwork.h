#pragma once

#include <QHostAddress>

// The calling thread in a network namespace of its own (root only), with the
// loopback device up and one more address on it that is not a loopback
// address, so a connection can come from "another computer" without touching
// the machine's own network. The thread's namespace is restored at the end;
// sockets made meanwhile keep the isolated one.
class IsolatedNetwork final {
public:
    IsolatedNetwork();
    ~IsolatedNetwork();
    IsolatedNetwork(const IsolatedNetwork &) = delete;
    IsolatedNetwork &operator=(const IsolatedNetwork &) = delete;

    // False where namespaces cannot be made (no privilege); the reason is in error().
    bool isValid() const { return m_valid; }
    const QString &error() const { return m_error; }
    static QHostAddress foreignAddress() { return QHostAddress(QStringLiteral("10.213.0.1")); }

private:
    bool fail(const char *step);

    int m_previousNamespace = -1;
    bool m_valid = false;
    QString m_error;
};
