/*
 * Turns signals into a Qt signal by way of a pipe: the handler writes a byte, and the notifier on
 * the read end wakes the event loop, which empties the pipe and emits exitRequested.
 */
#include "app/exitsignals.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Written by the handler, read on the event loop: all a signal handler may safely do.
int signalPipe[2] = {-1, -1};

void noteSignal(int) {
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void ExitSignals::catchSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

ExitSignals::ExitSignals(QObject *parent)
    : QObject(parent)
    , m_notifier(signalPipe[0], QSocketNotifier::Read) {
    m_notifier.setEnabled(signalPipe[0] >= 0);
    connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
        // Reads until the pipe is empty, so several signals that came together give one
        // exitRequested; O_NONBLOCK is what ends this loop.
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        Q_EMIT exitRequested();
    });
}
