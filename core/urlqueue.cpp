/*
 * A bounded first-in, first-out queue whose drop count doubles as its overflow flag.
 */
#include "core/urlqueue.h"

void UrlQueue::enqueue(const QByteArray &entry) {
    if (m_entries.size() < kCapacity) {
        m_entries.push_back(entry);
        return;
    }
    if (m_dropped++ == 0)
        Q_EMIT overflowChanged(true);
}

std::optional<QByteArray> UrlQueue::takeFirst() {
    if (m_entries.empty())
        return std::nullopt;
    QByteArray entry = std::move(m_entries.front());
    m_entries.pop_front();
    if (m_dropped != 0 && m_entries.size() <= kRecoveredSize) {
        // Zeroed before the signal, so a slot that asks droppedCount() gets 0, not the number
        // lost.
        m_dropped = 0;
        Q_EMIT overflowChanged(false);
    }
    return entry;
}
