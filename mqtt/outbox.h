#pragma once

#include <QByteArray>

#include <deque>

// The board lines on their way to the broker, oldest first: those handed to the
// connection (sent, not yet acknowledged) come first, then those that wait. At
// most kMaxLines lines and kMaxBytes bytes; a line beyond either bound pushes
// the oldest out, and the lines pushed out are counted until takeDropped().
class Outbox final {
public:
    static constexpr qsizetype kMaxLines = 10000;
    static constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

    void push(QByteArray line);
    // The oldest line not handed to the connection yet; null when none waits.
    const QByteArray *nextUnsent() const;
    // The line nextUnsent() gave was handed over as message mid.
    void markSent(int mid);
    // The broker has the message: its line leaves, and so does every acknowledged one before it.
    void acknowledge(int mid);
    // The connection went: whatever was handed over and not acknowledged goes again, in order.
    void resendAll();

    qsizetype size() const { return qsizetype(m_lines.size()); }
    qsizetype sentCount() const { return m_sent; }
    qint64 bytes() const { return m_bytes; }
    // Lines pushed out since the last call.
    qint64 takeDropped();

private:
    struct Entry {
        QByteArray line;
        int mid = 0; // 0 while unsent
        bool acknowledged = false;
    };
    void dropOldest();

    std::deque<Entry> m_lines;
    qsizetype m_sent = 0;
    qint64 m_bytes = 0;
    qint64 m_dropped = 0;
};
