/*
 * Keeps the number of batches and their bytes under one mutex, so a reservation checks and raises
 * both as one step. Each successful tryReserve needs one release with the same byte count.
 */
#include "base/commandbacklog.h"

bool CommandBacklog::tryReserve(qint64 bytes) {
    const std::lock_guard lock(m_mutex);
    // A batch that lands exactly on kMaxBytes still fits.
    if (m_batches >= kMaxBatches || bytes > kMaxBytes - m_bytes)
        return false;
    ++m_batches;
    m_bytes += bytes;
    return true;
}

void CommandBacklog::release(qint64 bytes) {
    const std::lock_guard lock(m_mutex);
    --m_batches;
    m_bytes -= bytes;
}

int CommandBacklog::batches() const {
    const std::lock_guard lock(m_mutex);
    return m_batches;
}

qint64 CommandBacklog::bytes() const {
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}
