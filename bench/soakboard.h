#pragma once

#include "tests/support/pseudoterminal.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <deque>
#include <memory>

// The board of the soak: a pseudo-terminal linked into the device folder that
// sends numbered lines at a steady rate (every so often a request line) and
// keeps every byte it receives. It can be unplugged and plugged in again.
class SoakBoard final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SoakBoard)

public:
    SoakBoard(DeviceFolder &devices, int linesPerSecond, int requestEvery);

    static QByteArray lineText(qint64 number, int requestEvery);

    // A new terminal under the device name.
    bool plug();
    // Both sides closed and the name gone; bytes not yet written are dropped.
    void unplug();
    bool isPlugged() const { return m_terminal != nullptr; }
    QString slavePath() const { return m_terminal ? m_terminal->slavePath() : QString(); }

    void setStreaming(bool on) { m_streaming = on; }
    // Lines written from now on are marked, until unmarked.
    void setMarking(bool on) { m_marking = on; }
    bool drained() const { return m_pending.isEmpty(); }

    // Whole lines written to a terminal so far, numbered from 0 in order.
    qint64 linesIn() const { return m_linesIn; }
    const QSet<qint64> &markedLines() const { return m_marked; }
    bool isRequestLine(qint64 number) const { return number % m_requestEvery == m_requestEvery - 1; }
    // Every byte the board received, across all terminals.
    const QByteArray &received() const { return m_received; }

private:
    void tick();
    void generate();
    void writePending();

    DeviceFolder &m_devices;
    const int m_linesPerSecond;
    const int m_requestEvery;
    std::unique_ptr<PseudoTerminal> m_terminal;
    QTimer m_tick;
    QElapsedTimer m_sinceTick;
    double m_due = 0;       // lines owed to the steady rate
    qint64 m_generated = 0; // lines put into m_pending
    qint64 m_linesIn = 0;
    QByteArray m_pending;
    std::deque<qint64> m_lineEnds; // in m_pending's bytes, one per line not yet whole
    bool m_streaming = false;
    bool m_marking = false;
    QSet<qint64> m_marked;
    QByteArray m_received;
};
