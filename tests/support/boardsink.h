#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// The board's side of a pseudo-terminal, on a thread of its own: it takes every byte the program
// writes as fast as it comes, as a board would, and looks out for the texts it was asked to.
class BoardSink final {
public:
    explicit BoardSink(int masterFd);
    ~BoardSink();
    BoardSink(const BoardSink &) = delete;
    BoardSink &operator=(const BoardSink &) = delete;

    // From now on, looks out for the text.
    void watchFor(const QByteArray &text);
    // Whether the watched text has come by the deadline.
    bool waitFor(const QByteArray &text, std::chrono::steady_clock::time_point deadline);

private:
    void take(int masterFd);

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    QList<QByteArray> m_watched;
    QList<QByteArray> m_seen;
    QByteArray m_tail; // the end of what came, for a text split between two reads
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};
