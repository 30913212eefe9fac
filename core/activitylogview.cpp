#include "core/activitylogview.h"

#include "base/textutil.h"
#include "core/activitylog.h"

#include <QScrollBar>

ActivityLogView::ActivityLogView(const ActivityLog &log, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_log(log) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshInterval);
    connect(&m_refresh, &QTimer::timeout, this, &ActivityLogView::refresh);
    connect(&log, &ActivityLog::changed, &m_refresh, [this] {
        if (!m_refresh.isActive())
            m_refresh.start();
    });
    refresh();
}

void ActivityLogView::refresh() {
    QStringList rows;
    rows.reserve(m_log.lines().size());
    for (const QByteArray &line : m_log.lines())
        rows.append(displayText(line));
    setPlainText(rows.join(QLatin1Char('\n')));
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
