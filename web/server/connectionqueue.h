#pragma once

#include <QtGlobal>

class WebConnection;

// Connections in the order they joined, linked through the connections
// themselves, so that joining and leaving allocate nothing. A connection is in
// at most one queue at a time.
class ConnectionQueue final {
    Q_DISABLE_COPY_MOVE(ConnectionQueue)

public:
    ConnectionQueue() = default;

    WebConnection *front() const { return m_front; }
    void pushBack(WebConnection *connection);
    // Nothing happens when the connection is in no queue.
    static void leave(WebConnection *connection);

private:
    WebConnection *m_front = nullptr;
    WebConnection *m_back = nullptr;
};
