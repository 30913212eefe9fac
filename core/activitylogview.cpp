#include "core/activitylogview.h"

#include "base/textutil.h"
#include "core/activitylog.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

namespace {

bool isUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

} // namespace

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
    if (line.size() <= kShownBytes)
        return displayText(line);
    // Cut before a character that UTF-8 spreads over several bytes, not inside it.
    qsizetype cut = kShownBytes;
    for (int back = 0; back < 3 && isUtf8Continuation(line[cut]); ++back)
        --cut;
    return displayText(line.first(cut)) + QStringLiteral(" \u2026 [line cut: %1 bytes]").arg(line.size());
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
