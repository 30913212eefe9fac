#include "core/activitylog.h"

namespace {

// Line breaks at the end of an appended text end the line; those inside stay.
QByteArray withoutTrailingLineBreaks(QByteArray text) {
    while (text.endsWith('\r') || text.endsWith('\n'))
        text.chop(1);
    return text;
}

} // namespace

void ActivityLog::append(const QByteArray &text) {
    m_lines.append(withoutTrailingLineBreaks(text));
    Q_EMIT lineAdded(m_lines.last());
    Q_EMIT lineWritten();
}

void ActivityLog::replaceAll(const QByteArray &text) {
    m_lines = {withoutTrailingLineBreaks(text)};
    Q_EMIT cleared();
    Q_EMIT lineAdded(m_lines.last());
    Q_EMIT lineWritten();
}

void ActivityLog::clear() {
    m_lines.clear();
    Q_EMIT cleared();
}
