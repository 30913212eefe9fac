#pragma once

#include <QPlainTextEdit>
#include <QTimer>

class ActivityLog;

// Shows the activity log read-only. Changes are gathered and shown together at
// most every kRefreshInterval, so a burst of lines costs one repaint.
class ActivityLogView final : public QPlainTextEdit {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ActivityLogView)

public:
    static constexpr int kRefreshInterval = 40; // ms

    explicit ActivityLogView(const ActivityLog &log, QWidget *parent = nullptr);

private:
    void refresh();

    const ActivityLog &m_log;
    QTimer m_refresh;
};
