#pragma once

#include <QObject>
#include <QSocketNotifier>

// SIGTERM, SIGINT and SIGHUP (systemctl stop, Ctrl+C, a logout) end the program
// the way Exit does, on the main thread's event loop, so that the instance
// socket, its lock and the serial port's lock are removed and the exit code is 0.
// The handlers are caught from the start on; the signal is delivered once the
// loop runs.
class ExitSignals final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExitSignals)

public:
    // Catches the signals; a signal that comes before the object exists waits for it.
    static void catchSignals();

    // Needs the application object (catchSignals first).
    explicit ExitSignals(QObject *parent = nullptr);

Q_SIGNALS:
    void exitRequested();

private:
    QSocketNotifier m_notifier;
};
