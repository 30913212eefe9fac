#pragma once

#include "base/filedescriptor.h"
#include "core/handoverconnection.h"

#include <QLocalServer>
#include <QObject>

// The running instance's side of the hand-over: listens at the instance's
// socket and hands each record to the handler, on the thread it lives on.
class HandOverListener final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HandOverListener)

public:
    HandOverListener(HandOverRecordHandler handler, HandOverAttentionHandler attentionHandler,
                     QObject *parent = nullptr);
    // Stops listening under the instance lock, so that the socket file it removes
    // is never one that a copy starting now has just made.
    ~HandOverListener() override;

    // Takes over a socket that listens already, made by claimInstance.
    bool listen(FileDescriptor socket);
    bool isListening() const { return m_server.isListening(); }

private:
    void acceptConnections();

    HandOverRecordHandler m_handler;
    HandOverAttentionHandler m_attentionHandler;
    QLocalServer m_server;
};
