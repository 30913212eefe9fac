/*
 * Plays a serial board at the master end of a pseudo-terminal, driven by one 10 ms timer. Each
 * tick works out how many lines the elapsed time calls for, queues them, writes what the terminal
 * takes and then collects what has come back. A line gets its number when queued but counts as in
 * only once its last byte is written, so a short write or an unplugging never counts a partial
 * line.
 */
#include "bench/soakboard.h"

#include <cerrno>

#include <unistd.h>

namespace {

constexpr int kTickInterval = 10; // ms

} // namespace

SoakBoard::SoakBoard(DeviceFolder &devices, int linesPerSecond, int requestEvery)
    : m_devices(devices)
    , m_linesPerSecond(linesPerSecond)
    , m_requestEvery(requestEvery) {
    connect(&m_tick, &QTimer::timeout, this, &SoakBoard::tick);
    m_tick.start(kTickInterval);
    m_sinceTick.start();
}

QByteArray SoakBoard::lineText(qint64 number, int requestEvery) {
    const QByteArray sequence = "S" + QByteArray::number(number).rightJustified(8, '0');
    if (number % requestEvery == requestEvery - 1)
        return "GET /soak?n=" + sequence + " HTTP/1.0\r";
    return sequence + " T=21.5 soak\r";
}

bool SoakBoard::plug() {
    m_terminal = std::make_unique<PseudoTerminal>();
    return m_terminal->isOpen() && m_devices.plug(*m_terminal);
}

void SoakBoard::unplug() {
    m_devices.unplug();
    m_terminal.reset();
    m_pending.clear();
    m_lineEnds.clear();
    // Lines that never went out were never in: their numbers go to the next ones.
    m_generated = m_linesIn;
}

void SoakBoard::tick() {
    const double seconds = double(m_sinceTick.restart()) / 1000;
    // The debt follows measured time, so a late tick makes up its lines: 10 ms at 200 lines a
    // second owe 2. A fraction below one is carried over.
    if (m_streaming && m_terminal)
        m_due += seconds * m_linesPerSecond;
    generate();
    writePending();
    if (!m_terminal)
        return;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(m_terminal->masterFd(), buffer, sizeof buffer)) > 0)
        m_received.append(buffer, got);
}

void SoakBoard::generate() {
    for (; m_due >= 1; m_due -= 1) {
        m_pending += lineText(m_generated++, m_requestEvery);
        m_lineEnds.push_back(m_pending.size());
    }
}

void SoakBoard::writePending() {
    if (!m_terminal || m_pending.isEmpty())
        return;
    const ssize_t written =
        ::write(m_terminal->masterFd(), m_pending.constData(), std::size_t(m_pending.size()));
    if (written <= 0)
        return;
    m_pending.remove(0, written);
    // The ends move with the bytes removed. With 22-byte lines ending at 22 and 44, a write of 30
    // leaves -8 and 14: the first line is whole, the second is not.
    for (qint64 &end : m_lineEnds)
        end -= written;
    while (!m_lineEnds.empty() && m_lineEnds.front() <= 0) {
        m_lineEnds.pop_front();
        if (m_marking)
            m_marked.insert(m_linesIn);
        ++m_linesIn;
    }
}
