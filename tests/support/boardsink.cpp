/*
 * Drains a pseudo-terminal on a thread and records which watched texts went by. take() moves a
 * text from merely watched to seen and wakes waitFor(), which looks only at the seen ones; a text
 * must therefore be given to watchFor() before it arrives. The mutex guards both lists and the
 * tail.
 */
#include "tests/support/boardsink.h"

#include <algorithm>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kLookMs = 100; // how soon the thread sees that it is to end

} // namespace

BoardSink::BoardSink(int masterFd)
    : m_thread([this, masterFd] { take(masterFd); }) {}

BoardSink::~BoardSink() {
    m_running = false;
    // The thread uses the members, so it has to end before they go; an idle poll delays this by at
    // most kLookMs.
    m_thread.join();
}

void BoardSink::watchFor(const QByteArray &text) {
    const std::lock_guard lock(m_mutex);
    m_watched.append(text);
}

bool BoardSink::waitFor(const QByteArray &text, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_until(lock, deadline, [this, &text] { return m_seen.contains(text); });
}

void BoardSink::take(int masterFd) {
    char buffer[65536];
    while (m_running) {
        pollfd entry{masterFd, POLLIN, 0};
        if (::poll(&entry, 1, kLookMs) != 1)
            continue;
        const ssize_t count = ::read(masterFd, buffer, sizeof buffer);
        if (count <= 0)
            continue;
        const std::lock_guard lock(m_mutex);
        const QByteArray window = m_tail + QByteArray(buffer, count);
        qsizetype longest = 0;
        for (const QByteArray &text : std::as_const(m_watched)) {
            longest = std::max(longest, text.size());
            if (!m_seen.contains(text) && window.contains(text))
                m_seen.append(text);
        }
        // One byte less than the longest text is enough: for a 5-byte text the last 4 bytes are
        // kept, and the next read completes it.
        m_tail = window.right(std::max<qsizetype>(0, longest - 1));
        m_arrived.notify_all();
    }
}
