#pragma once

#include <QtGlobal>

#include <mutex>

// What waits for its turn to run as commands: web requests and hand-over records,
// counted until they ran. The network thread reserves before it hands a request
// over; the main thread releases once the request's commands ran.
class CommandBacklog final {
public:
    static constexpr int kMaxBatches = 1000;
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    // False, and nothing reserved, when one more batch of this much command text would exceed a bound.
    bool tryReserve(qint64 bytes);
    void release(qint64 bytes);

    int batches() const;
    qint64 bytes() const;

private:
    mutable std::mutex m_mutex;
    int m_batches = 0;
    qint64 m_bytes = 0;
};
