#include "core/activitylogview.h"

#include "base/textutil.h"
#include "core/activitylog.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

ActivityLogView::ActivityLogView(const ActivityLog &log, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_log(log) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Appended lines are no edits to undo; keeping them would let memory grow.
    setUndoRedoEnabled(false);
    QFont shown = font();
    shown.setStyleStrategy(QFont::PreferNoShaping);
    setFont(shown);
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(kRefreshInterval);
    connect(&m_refresh, &QTimer::timeout, this, &ActivityLogView::refresh);
    connect(&log, &ActivityLog::lineWritten, this, &ActivityLogView::scheduleRefresh);
    connect(&log, &ActivityLog::cleared, this, [this] {
        m_startAfresh = true;
        scheduleRefresh();
    });
    refresh();
}

QString ActivityLogView::shownText(const QByteArray &line) {
    return cutDisplayText(line, kShownBytes);
}

void ActivityLogView::scheduleRefresh() {
    if (!m_refresh.isActive())
        m_refresh.start();
}

void ActivityLogView::refresh() {
    const QList<QByteArray> &lines = m_log.lines();
    if (m_startAfresh || m_shownLines > lines.size()) {
        clear();
        m_shownLines = 0;
    }
    // One edit: the new lines are laid out once, at its end, and keep their
    // shaped glyphs, so that a repaint does not shape them again.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.beginEditBlock();
    for (qsizetype i = m_shownLines; i < lines.size(); ++i) {
        if (i > 0)
            end.insertBlock();
        end.block().layout()->setCacheEnabled(true);
        end.insertText(shownText(lines[i]));
    }
    end.endEditBlock();
    m_shownLines = lines.size();
    m_startAfresh = false;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
