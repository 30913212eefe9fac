#pragma once

#include <QPlainTextEdit>
#include <QTimer>

class ActivityLog;

// Shows the activity log read-only. Changes are gathered and shown together at
// most every kRefreshInterval, so a burst of lines costs one repaint; lines
// written since the last refresh are added below the shown ones, and only
// emptying the log makes the view start afresh. Each line shows at most its
// first kShownBytes, marked as cut, so that a long line costs no more than a
// short one; the log itself keeps the whole line.
class ActivityLogView final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActivityLogView)

public:
    static constexpr int kRefreshInterval = 40; // ms
    static constexpr qsizetype kShownBytes = 512;

    explicit ActivityLogView(const ActivityLog &log, QWidget *parent = nullptr);

    // The line as the view shows it.
    static QString shownText(const QByteArray &line);

private:
    void scheduleRefresh();
    void refresh();

    const ActivityLog &m_log;
    QTimer m_refresh;
    // How many of the log's lines the view shows; none after the log was emptied.
    qsizetype m_shownLines = 0;
    bool m_startAfresh = true;
};
