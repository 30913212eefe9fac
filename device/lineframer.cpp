#include "device/lineframer.h"

#include <algorithm>

LineFramer::LineFramer(QByteArray lineEnd)
    : m_lineEnd(std::move(lineEnd)) {}

void LineFramer::setLineEnd(const QByteArray &lineEnd) {
    m_lineEnd = lineEnd;
    m_scan = m_start;
}

void LineFramer::setLineMode(bool on) {
    m_lineMode = on;
}

void LineFramer::append(QByteArrayView bytes) {
    // Handed-out lines leave the front; what waits is moved down once per
    // arrival, not once per line.
    if (m_start > 0) {
        m_buffer.remove(0, m_start);
        m_scan -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes);
}

std::optional<QByteArray> LineFramer::takeLine() {
    const qsizetype waiting = pendingBytes();
    if (waiting == 0)
        return std::nullopt;
    qsizetype length = waiting;
    if (framesLines()) {
        const qsizetype end = m_buffer.indexOf(m_lineEnd, m_scan);
        if (end >= 0 && end - m_start < kMaxLineLength) {
            length = end + m_lineEnd.size() - m_start;
        } else if (waiting >= kMaxLineLength + m_lineEnd.size() - 1) {
            // Only now is it known that no line end begins before the limit.
            length = kMaxLineLength;
        } else {
            // Only the last bytes can still become the start of a line end.
            m_scan = std::max(m_start, m_buffer.size() - m_lineEnd.size() + 1);
            return std::nullopt;
        }
    }
    QByteArray line = m_buffer.mid(m_start, length);
    m_start += length;
    m_scan = m_start;
    return line;
}

void LineFramer::clear() {
    m_buffer.resize(0);
    m_start = 0;
    m_scan = 0;
}
