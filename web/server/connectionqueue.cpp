/*
 * A doubly linked list whose links and owning queue sit in the connections, so leaving needs no
 * search.
 */
#include "web/server/connectionqueue.h"

#include "web/server/webconnection.h"

void ConnectionQueue::pushBack(WebConnection *connection) {
    // Has to run before the links are overwritten, or the old neighbours would still point here. A
    // connection already in this queue moves to the back.
    leave(connection);
    connection->queue = this;
    connection->previous = m_back;
    connection->next = nullptr;
    if (m_back)
        m_back->next = connection;
    else
        m_front = connection;
    m_back = connection;
}

void ConnectionQueue::leave(WebConnection *connection) {
    ConnectionQueue *queue = connection->queue;
    if (!queue)
        return;
    if (connection->previous)
        connection->previous->next = connection->next;
    else
        queue->m_front = connection->next;
    if (connection->next)
        connection->next->previous = connection->previous;
    else
        queue->m_back = connection->previous;
    // Cleared so that a second leave() returns at once.
    connection->queue = nullptr;
    connection->previous = nullptr;
    connection->next = nullptr;
}
