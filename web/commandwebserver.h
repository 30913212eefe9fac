#pragma once

#include <QObject>

// The command web server. Its port and endpoints change only while it is stopped.
class CommandWebServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommandWebServer)

public:
    explicit CommandWebServer(QObject *parent = nullptr)
        : QObject(parent) {}

    void setPort(int port) { m_port = port; }
    int port() const { return m_port; }

    // Fails with an error message when a listening address cannot be taken.
    void start();
    void stop();
    bool isActive() const { return m_active; }

private:
    int m_port = 0;
    bool m_active = false;
};
