#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Cuts received bytes into lines. A line ends with the line end, which stays
// part of it; whatever follows, an LF after a CR included, begins the next line.
// Bytes after the last line end wait for more. A line whose end does not begin
// within kMaxLineLength bytes is cut there and handed out as it stands, so a
// sender that never ends a line cannot use up memory; the cut never parts a line
// end, wherever the reads part the bytes. With line mode off (or no line end)
// whatever has arrived is one piece.
class LineFramer final {
public:
    static constexpr qsizetype kMaxLineLength = 1024 * 1024;

    explicit LineFramer(QByteArray lineEnd = QByteArrayLiteral("\r"));

    void setLineEnd(const QByteArray &lineEnd);
    void setLineMode(bool on);

    void append(QByteArrayView bytes);
    // The oldest complete line; nothing while its end has not arrived.
    std::optional<QByteArray> takeLine();
    // Received bytes that wait for their line end.
    qsizetype pendingBytes() const { return m_buffer.size() - m_start; }
    // Drops the waiting bytes; the buffer keeps its room for reuse.
    void clear();

private:
    bool framesLines() const { return m_lineMode && !m_lineEnd.isEmpty(); }

    QByteArray m_lineEnd;
    bool m_lineMode = true;
    QByteArray m_buffer;
    qsizetype m_start = 0; // where the next line begins
    qsizetype m_scan = 0;  // where the search for its end goes on
};
