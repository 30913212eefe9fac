#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <chrono>

// The activity log's lines, copied to a file descriptor (standard error, which a
// systemd unit's journal keeps) for a gateway that nobody watches: one line of
// text each, control characters written out. A text that repeats (a failure each
// second, a flood of refused requests) is written at most once a second: its
// repeats within that second are held back, and when the second is over the last
// of them is written with how many were left out. The descriptor never holds up
// the gateway: while it takes nothing (a reader that stopped reading), lines are
// left out, and the next line written says how many.
class LogMirror final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LogMirror)

public:
    static constexpr std::chrono::milliseconds kRepeatInterval{1000};
    // A line from the board may hold a megabyte; the journal gets its start, as the window
    // shows it, so that a line stays within one atomic pipe write.
    static constexpr qsizetype kShownBytes = 512;

    explicit LogMirror(int descriptor, QObject *parent = nullptr);

    // A line as the log has it: its time stamp, a blank, its text.
    void write(const QByteArray &line);

private:
    using Clock = std::chrono::steady_clock;
    struct Repeats {
        Clock::time_point written;
        qint64 held = 0;
        QByteArray lastHeld = {};
    };

    void endRepeatIntervals();
    void writeOut(const QByteArray &line, qint64 leftOut);

    const int m_descriptor;
    // Every text written within the last interval, by its text without the time stamp.
    QHash<QByteArray, Repeats> m_recent;
    QTimer m_intervalEnd;
    qint64 m_notTaken = 0;
};
