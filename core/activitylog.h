#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

// The activity log: at most a few dozen byte lines, newest last, each kept
// whole. Each append and each replacement announces itself through
// lineWritten() before it returns, so the examination of the new last line
// runs inside the append; emptying it (also by a replacement) says cleared().
// lineAdded() comes first and carries the line, for those who keep a copy: the
// handlers of lineWritten() may clear the log.
class ActivityLog final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActivityLog)

public:
    static constexpr qsizetype kMaxLines = 30;
    static constexpr qsizetype kReadLimit = 4096;

    explicit ActivityLog(QObject *parent = nullptr)
        : QObject(parent) {}

    void append(const QByteArray &text);
    void replaceAll(const QByteArray &text);
    void clear();

    qsizetype lineCount() const { return m_lines.size(); }
    // At most the first kReadLimit bytes of the line.
    QByteArray line(qsizetype index) const { return m_lines.at(index).left(kReadLimit); }
    // The last line as it reads, empty for an empty log.
    QByteArray lastLine() const { return m_lines.isEmpty() ? QByteArray() : line(m_lines.size() - 1); }
    // The lines in full.
    const QList<QByteArray> &lines() const { return m_lines; }

Q_SIGNALS:
    void lineAdded(const QByteArray &line);
    void lineWritten();
    void cleared();

private:
    QList<QByteArray> m_lines;
};
