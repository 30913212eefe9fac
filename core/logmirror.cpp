#include "core/logmirror.h"

#include "base/textutil.h"
#include "base/timestamp.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include <poll.h>
#include <unistd.h>

namespace {

// One line of text: line breaks become blanks, other control characters \xNN, so
// that a line cannot end early, forge a line of its own or steer a terminal.
QByteArray journalText(const QByteArray &line) {
    const QByteArray shown = cutDisplayText(line, LogMirror::kShownBytes).toUtf8();
    QByteArray text;
    text.reserve(shown.size() + 1);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        if (byte == '\r' || byte == '\n') {
            if (!text.endsWith(' '))
                text += ' ';
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
            text += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        } else {
            text += char(byte);
        }
    }
    return text;
}

// True when a write would not block: a pipe whose reader stopped must not stop the gateway.
bool takesMore(int descriptor) {
    pollfd ready{descriptor, POLLOUT, 0};
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

} // namespace

LogMirror::LogMirror(int descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor) {
    m_intervalEnd.setSingleShot(true);
    connect(&m_intervalEnd, &QTimer::timeout, this, &LogMirror::endRepeatIntervals);
}

void LogMirror::write(const QByteArray &line) {
    const QByteArray text = textAfterTimestamp(line);
    const auto recent = m_recent.find(text);
    if (recent == m_recent.end()) {
        m_recent.insert(text, {Clock::now()});
        writeOut(line, 0);
        if (!m_intervalEnd.isActive())
            m_intervalEnd.start(kRepeatInterval);
        return;
    }
    ++recent->held;
    recent->lastHeld = line;
}

// The repeats of each text whose interval is over are said as one line, which
// starts the text's next interval; texts that did not repeat are forgotten.
void LogMirror::endRepeatIntervals() {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> nextEnd;
    for (auto recent = m_recent.begin(); recent != m_recent.end();) {
        if (now - recent->written >= kRepeatInterval) {
            if (recent->held == 0) {
                recent = m_recent.erase(recent);
                continue;
            }
            writeOut(recent->lastHeld, recent->held - 1);
            *recent = {now};
        }
        const Clock::time_point end = recent->written + kRepeatInterval;
        nextEnd = nextEnd ? std::min(*nextEnd, end) : end;
        ++recent;
    }
    if (nextEnd)
        m_intervalEnd.start(std::chrono::ceil<std::chrono::milliseconds>(*nextEnd - now));
}

void LogMirror::writeOut(const QByteArray &line, qint64 leftOut) {
    if (!takesMore(m_descriptor)) {
        ++m_notTaken;
        return;
    }
    QByteArray text = journalText(line);
    if (leftOut > 0)
        text += " (" + QByteArray::number(leftOut) + " more like it left out)";
    if (m_notTaken > 0)
        text += " (" + QByteArray::number(std::exchange(m_notTaken, 0)) + " lines before not written)";
    text += '\n';
    // One write per line, so that lines of several writers do not mix.
    while (::write(m_descriptor, text.constData(), size_t(text.size())) < 0 && errno == EINTR) {
    }
}
