/*
 * Keeps one deque that m_sent splits in two: entries before that index carry a message id, those
 * from it on wait. push() adds at the waiting end, markSent() moves the split forward,
 * acknowledge() trims the front and resendAll() sets the split back to zero.
 */
#include "mqtt/outbox.h"

#include <algorithm>
#include <utility>

void Outbox::push(QByteArray line) {
    m_bytes += line.size();
    m_lines.push_back({std::move(line)});
    // A single line larger than kMaxBytes stays, as the byte bound never drops the last line.
    while (size() > kMaxLines || (m_bytes > kMaxBytes && size() > 1))
        dropOldest();
}

void Outbox::dropOldest() {
    // An acknowledgement that comes for it later finds no line: nothing else is affected.
    m_bytes -= m_lines.front().line.size();
    if (m_lines.front().mid != 0)
        --m_sent;
    m_lines.pop_front();
    ++m_dropped;
}

const QByteArray *Outbox::nextUnsent() const {
    return m_sent < size() ? &m_lines[size_t(m_sent)].line : nullptr;
}

void Outbox::markSent(int mid) {
    m_lines[size_t(m_sent++)].mid = mid;
}

void Outbox::acknowledge(int mid) {
    const auto sentEnd = m_lines.begin() + m_sent;
    const auto entry = std::find_if(m_lines.begin(), sentEnd, [mid](const Entry &e) { return e.mid == mid; });
    if (entry == sentEnd)
        return;
    entry->acknowledged = true;
    // With 1, 2 and 3 sent, an acknowledgement of 2 only marks it; one of 1 then removes both.
    while (m_sent > 0 && m_lines.front().acknowledged) {
        m_bytes -= m_lines.front().line.size();
        m_lines.pop_front();
        --m_sent;
    }
}

void Outbox::resendAll() {
    for (qsizetype i = 0; i < m_sent; ++i)
        m_lines[size_t(i)] = {std::move(m_lines[size_t(i)].line)};
    m_sent = 0;
}

qint64 Outbox::takeDropped() {
    return std::exchange(m_dropped, 0);
}
